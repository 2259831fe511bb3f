// Sessions and their tokens: issue, check, rotate, revoke.
#pragma once

#include <optional>
#include <string>

#include "app.hpp"
#include "db.hpp"
#include "http.hpp"

namespace qs {

constexpr int64_t kRefreshTtlMs = 30LL * 86400 * 1000;
constexpr int64_t kRotationGraceMs = 30 * 1000;

struct TokenPair {
  std::string access;
  std::string refresh;
};

// A readable device name from the client's User-Agent (may be empty).
std::string device_name_from(const httplib::Request& req);

// Opens a session for the user and issues its first pair (inside a write).
TokenPair open_session(Conn& c, App& app, const std::string& user_id,
                       const std::optional<std::string>& device_id, const std::string& device_name);

// {accessToken, refreshToken, user} (inside a transaction).
json login_response(App& app, Conn& c, const std::string& user_id, const TokenPair& tokens);

// Records a day of activity for the statistics.
void note_activity(Conn& c, const std::string& user_id, int64_t now_ms);

// Ends a session: its tokens stop working at once.
void revoke_session(Conn& c, const std::string& session_id, const std::string& now_iso);

// Ends every open session of the user but `keep` (when given); returns how many ended.
int64_t revoke_user_sessions(Conn& c, const std::string& user_id,
                             const std::optional<std::string>& keep, const std::string& now_iso);

// Sign-out: ends the session that issued either token (an empty one is ignored);
// false when neither names an open session.
bool end_session_of_tokens(Conn& c, const std::string& access_token, const std::string& refresh_token,
                           const std::string& now_iso);

// POST /auth/refresh.
json refresh_tokens(App& app, const std::string& refresh_token);

}  // namespace qs
