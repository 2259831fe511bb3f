// User records, the current-user endpoints and avatar files.
#pragma once

#include <optional>
#include <string>

#include "app.hpp"
#include "db.hpp"
#include "http.hpp"

namespace qs {

struct UserRow {
  std::string id;
  std::string role;  // as stored: "GUEST" or "USER"
  std::optional<std::string> device_id;
  std::optional<std::string> nickname;
  std::optional<std::string> avatar;
  std::optional<std::string> email;
  bool has_password = false;
  std::string created_at;
};

std::optional<UserRow> load_user(Conn& c, const std::string& id);
std::optional<std::string> user_id_by_email(Conn& c, const std::string& email);

// "ADMIN" for a non-guest whose address is on the administrator list.
std::string effective_role(const App& app, const std::string& stored_role,
                           const std::optional<std::string>& email);

json user_json(const App& app, const UserRow& user);

// Inserts a user; returns its id.
std::string create_user(Conn& c, const std::string& role, const std::optional<std::string>& device_id,
                        const std::optional<std::string>& email,
                        const std::optional<std::string>& nickname,
                        const std::optional<std::string>& wechat_openid, const std::string& now_iso);

// Removes avatar pictures no user has that were uploaded over an hour ago.
void sweep_uploads(App& app);

void register_user_routes(Router& r, HttpServer& svr, App& app);

}  // namespace qs
