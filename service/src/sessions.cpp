/*
 * Issues, checks, rotates and revokes the token pairs that keep a user signed in. open_session
 * stores a session with its first pair, authenticate resolves an access token to a user, and
 * refresh_tokens trades a refresh token for a new pair. The token tables are keyed by hash, so a
 * token is hashed before it is looked up. Revoking marks the session row and deletes its tokens,
 * and both authenticate and refresh_tokens also demand an unrevoked session.
 */
#include "sessions.hpp"

#include <vector>

#include "crypto.hpp"
#include "users.hpp"

namespace qs {

namespace {

// Both expiries count from the same now, in milliseconds. The access lifetime is configured in
// seconds, so 900 becomes 900,000.
void insert_pair(Conn& c, App& app, const std::string& session_id, const TokenPair& t,
                 int64_t now) {
  c.prepare("INSERT INTO access_tokens (token_hash, session_id, expires_ms) VALUES (?, ?, ?)")
      .bind(crypto::token_hash(t.access), session_id, now + app.settings.token_ttl_s * 1000)
      .run();
  c.prepare(
       "INSERT INTO refresh_tokens (token_hash, session_id, expires_ms, rotated_ms, next_pair) "
       "VALUES (?, ?, ?, NULL, NULL)")
      .bind(crypto::token_hash(t.refresh), session_id, now + kRefreshTtlMs)
      .run();
}

TokenPair new_pair() { return {crypto::random_token(), crypto::random_token()}; }

// The rotated pair is kept sealed under a key only the old refresh token gives.
std::string rotation_key(const std::string& refresh_token) {
  return crypto::derive_key(refresh_token, "quillet refresh rotation");
}

[[noreturn]] void refresh_refused() { fail(403, "登录已过期，请重新登录"); }

}  // namespace

std::string device_name_from(const httplib::Request& req) {
  const std::string ua = req.get_header_value("User-Agent");
  if (ua.empty()) return "";
  if (ua.find("Windows") != std::string::npos) return "Windows 电脑";
  // Order matters: iPhone agents also contain "Mac OS" and Android agents contain "Linux", so the
  // narrower names are tested first.
  if (ua.find("iPhone") != std::string::npos || ua.find("iPad") != std::string::npos)
    return "iOS 设备";
  if (ua.find("Macintosh") != std::string::npos || ua.find("Mac OS") != std::string::npos)
    return "Mac 电脑";
  if (ua.find("Android") != std::string::npos) return "Android 设备";
  if (ua.find("Linux") != std::string::npos) return "Linux 电脑";
  std::string clean;
  // Control characters are dropped, while bytes above 0x7f stay so that UTF-8 text survives.
  for (unsigned char ch : utf8_prefix(ua, 60))
    if (ch >= 0x20 && ch != 0x7f) clean.push_back(static_cast<char>(ch));
  return clean;
}

void note_activity(Conn& c, const std::string& user_id, int64_t now_ms) {
  c.prepare("INSERT OR IGNORE INTO user_activity (user_id, day) VALUES (?, ?)")
      .bind(user_id, local_day(now_ms))
      .run();
}

TokenPair open_session(Conn& c, App& app, const std::string& user_id,
                       const std::optional<std::string>& device_id, const std::string& device_name) {
  const int64_t now = app.clock.now_ms();
  const std::string sid = new_uuid();
  c.prepare(
       "INSERT INTO sessions (id, user_id, device_id, device_name, created_at, last_used_ms, "
       "revoked_at) VALUES (?, ?, ?, ?, ?, ?, NULL)")
      .bind(sid, user_id, device_id, device_name, format_iso(now), now)
      .run();
  TokenPair t = new_pair();
  insert_pair(c, app, sid, t, now);
  note_activity(c, user_id, now);
  return t;
}

json login_response(App& app, Conn& c, const std::string& user_id, const TokenPair& tokens) {
  auto u = load_user(c, user_id);
  if (!u) throw std::runtime_error("user vanished during sign-in");
  json j;
  j["accessToken"] = tokens.access;
  j["refreshToken"] = tokens.refresh;
  j["user"] = user_json(app, *u);
  return j;
}

void revoke_session(Conn& c, const std::string& session_id, const std::string& now_iso) {
  // A session already revoked keeps its first revocation time; the deletes below still run.
  c.prepare("UPDATE sessions SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL")
      .bind(now_iso, session_id)
      .run();
  c.prepare("DELETE FROM access_tokens WHERE session_id = ?").bind(session_id).run();
  c.prepare("DELETE FROM refresh_tokens WHERE session_id = ?").bind(session_id).run();
}

int64_t revoke_user_sessions(Conn& c, const std::string& user_id,
                             const std::optional<std::string>& keep, const std::string& now_iso) {
  // Ids are gathered first, so the SELECT has reached its end before revoke_session updates the
  // same table.
  std::vector<std::string> ids;
  auto st = c.prepare("SELECT id FROM sessions WHERE user_id = ? AND revoked_at IS NULL");
  st.bind(user_id);
  while (st.step()) {
    std::string id = st.text(0);
    // An empty keep differs from every id, so in that case all open sessions end.
    if (id != keep) ids.push_back(std::move(id));
  }
  for (const auto& id : ids) revoke_session(c, id, now_iso);
  return static_cast<int64_t>(ids.size());
}

// The refresh token decides when it names a session; the access token is tried only if it did not.
// Expiry is not checked, so an expired token whose row remains can still sign out.
bool end_session_of_tokens(Conn& c, const std::string& access_token, const std::string& refresh_token,
                           const std::string& now_iso) {
  std::optional<std::string> sid;
  if (!refresh_token.empty()) {
    auto st = c.prepare("SELECT session_id FROM refresh_tokens WHERE token_hash = ?");
    st.bind(crypto::token_hash(refresh_token));
    if (st.step()) sid = st.text(0);
  }
  if (!sid && !access_token.empty()) {
    auto st = c.prepare("SELECT session_id FROM access_tokens WHERE token_hash = ?");
    st.bind(crypto::token_hash(access_token));
    if (st.step()) sid = st.text(0);
  }
  if (!sid) return false;
  auto open = c.prepare("SELECT 1 FROM sessions WHERE id = ? AND revoked_at IS NULL");
  open.bind(*sid);
  if (!open.step()) return false;
  revoke_session(c, *sid, now_iso);
  return true;
}

// A refresh token produces a new pair once. Its first use stores that pair, marks the old row as
// rotated and seals the pair into it, so that a repeat within the grace period gets the same
// tokens. Refusals come back as ok = false and are raised after the write returns, so no exception
// cuts short a write that revokes the session.
json refresh_tokens(App& app, const std::string& refresh_token) {
  const std::string hash = crypto::token_hash(refresh_token);
  struct Outcome {
    bool ok = false;
    TokenPair pair;
  };
  Outcome out = app.db->write([&](Conn& c) -> Outcome {
    const int64_t now = app.clock.now_ms();
    auto st = c.prepare(
        "SELECT r.session_id, r.expires_ms, r.rotated_ms, r.next_pair, s.user_id "
        "FROM refresh_tokens r JOIN sessions s ON s.id = r.session_id "
        "WHERE r.token_hash = ? AND s.revoked_at IS NULL");
    st.bind(hash);
    if (!st.step()) return {};
    const std::string sid = st.text(0);
    const int64_t expires = st.i64(1);
    const std::optional<int64_t> rotated =
        st.is_null(2) ? std::nullopt : std::optional<int64_t>(st.i64(2));
    const std::optional<std::string> sealed = st.opt_text(3);
    const std::string user_id = st.text(4);
    // A token expiring exactly now is refused, as in authenticate. This comes before the rotation
    // test, so an expired token does not revoke the session.
    if (expires <= now) return {};
    // The grace period includes its last millisecond: rotated at 1,000,000, a repeat at 1,030,000
    // gets the stored pair and one at 1,030,001 ends the session. A sealed pair that cannot be
    // opened or lacks its two members also falls through to the revocation.
    if (rotated) {
      // Another window renewed just now: hand out the same new pair.
      if (now - *rotated <= kRotationGraceMs && sealed) {
        if (auto plain = crypto::open(rotation_key(refresh_token), *sealed)) {
          json p = json::parse(*plain, nullptr, false);
          if (p.is_object() && p.contains("a") && p.contains("r"))
            return {true, {p["a"].get<std::string>(), p["r"].get<std::string>()}};
        }
      }
      // A rotated token used again later: treat the session as stolen.
      revoke_session(c, sid, format_iso(now));
      return {};
    }
    TokenPair next = new_pair();
    insert_pair(c, app, sid, next, now);
    json p{{"a", next.access}, {"r", next.refresh}};
    // The old row is updated, not deleted, because a later reuse can only be recognised while its
    // hash is still found.
    c.prepare("UPDATE refresh_tokens SET rotated_ms = ?, next_pair = ? WHERE token_hash = ?")
        .bind(now, crypto::seal(rotation_key(refresh_token), dump(p)), hash)
        .run();
    c.prepare("UPDATE sessions SET last_used_ms = ? WHERE id = ?").bind(now, sid).run();
    note_activity(c, user_id, now);
    return {true, next};
  });
  if (!out.ok) refresh_refused();
  return json{{"accessToken", out.pair.access}, {"refreshToken", out.pair.refresh}};
}

// Answers 401 without a live token and 403 when an admin route is asked for by another role.
// ctx.auth is set last, so a refused request leaves it untouched.
void authenticate(Ctx& ctx, Access access) {
  const std::string header = ctx.req.get_header_value("Authorization");
  std::string token;
  // The scheme is matched without regard to case. "Bearer " is 7 characters, so "Bearer abc"
  // yields "abc", and a bare scheme leaves the token empty.
  if (header.size() > 7 && to_lower(header.substr(0, 7)) == "bearer ") token = trim(header.substr(7));
  if (token.empty()) fail(401, "请先登录");
  const std::string hash = crypto::token_hash(token);
  const int64_t now = ctx.now();
  struct Found {
    std::string session_id, user_id, role;
    std::optional<std::string> email;
    int64_t last_used = 0;
  };
  auto found = ctx.app.db->read([&](Conn& c) -> std::optional<Found> {
    auto st = c.prepare(
        "SELECT s.id, s.user_id, s.last_used_ms, u.role, u.email "
        "FROM access_tokens a JOIN sessions s ON s.id = a.session_id "
        "JOIN users u ON u.id = s.user_id "
        "WHERE a.token_hash = ? AND a.expires_ms > ? AND s.revoked_at IS NULL");
    st.bind(hash, now);
    if (!st.step()) return std::nullopt;
    return Found{st.text(0), st.text(1), st.text(3), st.opt_text(4), st.i64(2)};
  });
  if (!found) fail(401, "登录已过期，请重新登录");
  // Both the admin check and ctx.auth use this computed role, not the raw column.
  const std::string role = effective_role(ctx.app, found->role, found->email);
  if (access == Access::Admin && role != "ADMIN") fail(403, "需要管理员权限");
  // Spares a write on most requests of a busy session: last used at 12:00:00, a request at
  // 12:00:40 writes nothing and one at 12:01:01 updates the row.
  if (now - found->last_used > 60 * 1000) {
    ctx.app.db->write([&](Conn& c) {
      c.prepare("UPDATE sessions SET last_used_ms = ? WHERE id = ?")
          .bind(now, found->session_id)
          .run();
      note_activity(c, found->user_id, now);
    });
  }
  ctx.auth = AuthInfo{found->user_id, found->session_id, role};
}

}  // namespace qs
