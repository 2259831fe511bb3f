// Sign-in, passwords, token renewal and sessions under /api/v1/auth.
#include "auth_routes.hpp"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "crypto.hpp"
#include "email_codes.hpp"
#include "sessions.hpp"
#include "users.hpp"
#include "validate.hpp"

namespace qs {

namespace {

// An absent deviceId and a null one are treated alike: refused when the field is required,
// otherwise no device.
std::optional<std::string> device_of(const json& body, bool required_field) {
  const json* v = member(body, "deviceId");
  if (!v || v->is_null()) {
    if (required_field) fail(400, "设备标识不能为空");
    return std::nullopt;
  }
  return text_of(*v, "设备标识", 1, 128);
}

// Password tries per address (or per user for a change), to slow down guessing. A try
// is counted before the hash is checked, so parallel guesses cannot pass the limit.
class PasswordThrottle {
 public:
  // Allows ten tries per key in a window that starts with the first one; the eleventh is refused.
  // Refused tries are not counted and do not lengthen the window.
  void begin(const std::string& key, int64_t now, const char* refusal) {
    std::lock_guard<std::mutex> lock(mu_);
    // Sweeps only once the map has grown large, and drops only finished windows, so a running
    // count is not lost.
    if (tries_.size() > 4096) forget_expired(now);
    auto& t = tries_[key];
    // A new key starts as {0, 0}, which reads as a window long over, so this line also sets up
    // first tries.
    if (now - t.first >= kWindowMs) t = {now, 0};
    if (t.second >= kMaxTries) fail(429, refusal);
    ++t.second;
  }
  void succeeded(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    tries_.erase(key);
  }

 private:
  void forget_expired(int64_t now) {
    for (auto it = tries_.begin(); it != tries_.end();)
      it = now - it->second.first >= kWindowMs ? tries_.erase(it) : std::next(it);
  }
  static constexpr int64_t kWindowMs = 15 * 60 * 1000;
  static constexpr int kMaxTries = 10;
  std::mutex mu_;
  // By key, the start of the window in milliseconds and the tries counted in it.
  std::map<std::string, std::pair<int64_t, int>> tries_;
};

// One table for all requests, held in memory, so a restart clears the counts.
PasswordThrottle g_throttle;

constexpr const char* kLoginTriesUsed = "密码错误次数过多，请 15 分钟后再试或使用验证码登录";
constexpr const char* kChangeTriesUsed = "旧密码错误次数过多，请 15 分钟后再试";

// Each hash takes 64 MiB and a core: only a few run at once, the rest wait their turn
// for a while and are then turned away. Hashes for real accounts go before the stand-in
// checks of addresses without one, and one slot is theirs alone, so a flood of made-up
// addresses cannot hold up a real sign-in.
class HashSlots {
 public:
  class Held {
   public:
    // Takes over a slot that acquire has already granted, and gives it back on every way out,
    // exceptions included. A copy would give the same slot back twice.
    explicit Held(HashSlots& s) : s_(s) {}
    ~Held() { s_.release(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    HashSlots& s_;
  };

  void acquire(bool real_account) {
    std::unique_lock<std::mutex> lock(mu_);
    if (real_account) ++real_waiting_;
    const bool got = cv_.wait_for(lock, kMaxWait, [&] {
      return real_account ? free_ > 0 : free_ > kRealOnly && real_waiting_ == 0;
    });
    if (real_account) --real_waiting_;
    if (!got) {
      cv_.notify_all();
      fail(429, "服务繁忙，请稍后再试");
    }
    --free_;
  }

 private:
  void release() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++free_;
    }
    cv_.notify_all();
  }
  static constexpr std::chrono::seconds kMaxWait{10};
  std::mutex mu_;
  std::condition_variable cv_;
  static constexpr int kRealOnly = 1;
  int free_ = 2;
  int real_waiting_ = 0;
};

HashSlots g_hash_slots;

template <class F>
auto with_hash_slot(bool real_account, F&& f) {
  // The slot must be granted before Held exists: when acquire refuses, there is nothing to
  // release.
  g_hash_slots.acquire(real_account);
  HashSlots::Held held(g_hash_slots);
  return f();
}

// Always queues as a real account. Call it without holding a slot, or the caller would occupy one
// while waiting for another.
std::string hash_new_password(const std::string& password) {
  return with_hash_slot(true, [&] { return crypto::hash_password(password); });
}

bool password_matches(const std::optional<std::string>& stored, const std::string& password) {
  // An address without an account costs the same time as one with an account.
  static const std::string kDecoy = hash_new_password(crypto::random_token());
  // The decoy above is made once, on the first call, and takes a slot of its own, so it has to be
  // ready before this slot is requested. Without a stored hash the answer is false whatever the
  // check against the decoy says.
  return with_hash_slot(stored.has_value(), [&] {
    const bool ok = crypto::verify_password(stored ? *stored : kDecoy, password);
    return ok && stored.has_value();
  });
}

// Opens the session and builds the answer in the same write, so the answer is read with the new
// session in place.
json sign_in_user(Ctx& ctx, const std::string& user_id, const std::optional<std::string>& device) {
  const std::string device_name = device_name_from(ctx.req);
  return ctx.app.db->write([&](Conn& c) {
    TokenPair t = open_session(c, ctx.app, user_id, device, device_name);
    return login_response(ctx.app, c, user_id, t);
  });
}

// Sets the password of the address's account with a mailed code; a reset also ends
// every session of the account.
void set_password_by_code(Ctx& ctx, const char* password_key, bool end_sessions) {
  const json& b = ctx.body();
  reject_unknown(b, {"email", "code", password_key});
  const std::string email = email_of(required(b, "email", "邮箱"));
  const std::string password = password_of(required(b, password_key, "密码"), "密码至少 6 位");
  const json& code = required(b, "code", "验证码");
  // The account is looked up before the code is consumed, so an address without an account does
  // not use up its code.
  auto uid = ctx.app.db->read([&](Conn& c) { return user_id_by_email(c, email); });
  if (!uid) fail(404, "该邮箱尚未注册，请先使用验证码登录");
  consume_email_code(ctx.app, email, code);
  // Hashed after the code has passed, so a wrong code costs no hash slot, and outside the write,
  // so a wait for a slot does not hold up the database.
  const std::string hash = hash_new_password(password);
  ctx.app.db->write([&](Conn& c) {
    c.prepare("UPDATE users SET password_hash = ?, updated_at = ? WHERE id = ?")
        .bind(hash, ctx.now_iso(), *uid)
        .run();
    // nullopt spares no session; a password change passes the current session's id here instead.
    if (end_sessions) revoke_user_sessions(c, *uid, std::nullopt, ctx.now_iso());
  });
  // The count is kept under the same address as in password sign-in, so someone locked out there
  // can use the new password at once.
  g_throttle.succeeded(email);
}

}  // namespace

void register_auth_routes(Router& r) {
  r.post(R"(/api/v1/auth/guest)", Access::Public, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"deviceId"});
    const auto device = device_of(b, true);
    const std::string device_name = device_name_from(ctx.req);
    // Every call makes a new account: a device id is no credential.
    return ctx.app.db->write([&](Conn& c) {
      // A guest has a device but no address or password. Account and session are made in the same
      // write.
      const std::string uid =
          create_user(c, "GUEST", device, std::nullopt, std::nullopt, std::nullopt, ctx.now_iso());
      TokenPair t = open_session(c, ctx.app, uid, device, device_name);
      return login_response(ctx.app, c, uid, t);
    });
  });

  r.post(R"(/api/v1/auth/email/send-code)", Access::Public, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"email"});
    return send_email_code(ctx.app, email_of(required(b, "email", "邮箱")));
  });

  r.post(R"(/api/v1/auth/email/login)", Access::Public, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"email", "code", "deviceId"});
    const std::string email = email_of(required(b, "email", "邮箱"));
    const json& code = required(b, "code", "验证码");
    const auto device = device_of(b, false);
    // The code must pass before anything is written. An address without an account is registered
    // below, so this route also serves as sign-up.
    consume_email_code(ctx.app, email, code);
    const std::string device_name = device_name_from(ctx.req);
    return ctx.app.db->write([&](Conn& c) {
      auto uid = user_id_by_email(c, email);
      if (!uid)
        uid = create_user(c, "USER", device, email, std::nullopt, std::nullopt, ctx.now_iso());
      TokenPair t = open_session(c, ctx.app, *uid, device, device_name);
      return login_response(ctx.app, c, *uid, t);
    });
  });

  r.post(R"(/api/v1/auth/email/login-password)", Access::Public, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"email", "password", "deviceId"});
    const std::string email = email_of(required(b, "email", "邮箱"));
    const json& pw = required(b, "password", "密码");
    if (!pw.is_string()) fail(400, "密码必须是文本");
    const auto device = device_of(b, false);
    struct Found {
      std::string id;
      std::optional<std::string> hash;
    };
    // Two kinds of nothing are kept apart: no result means no such account, while a result without
    // a hash means an account that never set a password.
    auto found = ctx.app.db->read([&](Conn& c) -> std::optional<Found> {
      auto st = c.prepare("SELECT id, password_hash FROM users WHERE email = ?");
      st.bind(email);
      if (!st.step()) return std::nullopt;
      return Found{st.text(0), st.opt_text(1)};
    });
    if (found && !found->hash) fail(400, "该账号未设置密码，请使用验证码登录");
    // Counted before the password is checked, and for addresses without an account too. The call
    // above for accounts without a password costs no try.
    g_throttle.begin(email, ctx.now(), kLoginTriesUsed);
    // A wrong password and an unknown address get the same answer. Past this point found holds a
    // value, since password_matches is false without a stored hash.
    if (!password_matches(found ? found->hash : std::nullopt, pw.get<std::string>()))
      fail(400, "邮箱或密码错误");
    g_throttle.succeeded(email);
    return sign_in_user(ctx, found->id, device);
  });

  r.get(R"(/api/v1/auth/email/has-password)", Access::Public, [](Ctx& ctx) -> json {
    const std::string email = email_of(json(ctx.query("email").value_or("")));
    const bool has = ctx.app.db->read([&](Conn& c) {
      // An address without an account yields no row and answers false, the same as an account
      // without a password.
      auto st = c.prepare("SELECT password_hash IS NOT NULL FROM users WHERE email = ?");
      st.bind(email);
      return st.step() && st.i64(0) != 0;
    });
    return json{{"hasPassword", has}};
  });

  r.post(R"(/api/v1/auth/password/set)", Access::Public, [](Ctx& ctx) -> json {
    // Leaves open sessions alone, while the reset route ends them all. The two also name the
    // password field differently.
    set_password_by_code(ctx, "password", false);
    return json{{"success", true}};
  });

  r.post(R"(/api/v1/auth/password/reset)", Access::Public, [](Ctx& ctx) -> json {
    set_password_by_code(ctx, "newPassword", true);
    return json{{"success", true}};
  });

  r.post(R"(/api/v1/auth/password/change)", Access::User, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"oldPassword", "newPassword"});
    const json& old_pw = required(b, "oldPassword", "旧密码");
    if (!old_pw.is_string()) fail(400, "旧密码必须是文本");
    const std::string next = password_of(required(b, "newPassword", "新密码"), "新密码至少 6 位");
    // Comes back empty both for a missing user and for an account without a password.
    auto stored = ctx.app.db->read([&](Conn& c) -> std::optional<std::string> {
      auto st = c.prepare("SELECT password_hash FROM users WHERE id = ?");
      st.bind(ctx.user().user_id);
      if (!st.step()) return std::nullopt;
      return st.opt_text(0);
    });
    if (!stored) fail(400, "尚未设置密码，请先设置登录密码");
    // The prefix keeps these counts apart from the sign-in counts, which use the bare address as
    // key.
    const std::string throttle_key = "user:" + ctx.user().user_id;
    g_throttle.begin(throttle_key, ctx.now(), kChangeTriesUsed);
    if (!password_matches(stored, old_pw.get<std::string>())) fail(400, "旧密码错误");
    g_throttle.succeeded(throttle_key);
    // The check of the old password has returned its slot by now, so this hash waits for a slot of
    // its own.
    const std::string hash = hash_new_password(next);
    ctx.app.db->write([&](Conn& c) {
      c.prepare("UPDATE users SET password_hash = ?, updated_at = ? WHERE id = ?")
          .bind(hash, ctx.now_iso(), ctx.user().user_id)
          .run();
      // Whoever knew the old password is signed out everywhere but here.
      revoke_user_sessions(c, ctx.user().user_id, ctx.user().session_id, ctx.now_iso());
    });
    return json{{"success", true}};
  });

  r.post(R"(/api/v1/auth/refresh)", Access::Public, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"refreshToken"});
    const json& t = required(b, "refreshToken", "刷新令牌");
    // The type is tested first because get_ref throws on a value that is not a string.
    if (!t.is_string() || t.get_ref<const std::string&>().size() > 256)
      fail(400, "刷新令牌格式不正确");
    return refresh_tokens(ctx.app, t.get<std::string>());
  });

  // Sign-out: ends this device's session, named by its refresh token or its
  // access token (either may have expired). Answers alike whether or not one
  // was open, so a stale sign-out retried is harmless.
  r.post(R"(/api/v1/auth/logout)", Access::Public, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"refreshToken"});
    std::string refresh;
    // The field may be left out, but a null counts as present and is refused as not being text.
    if (b.contains("refreshToken")) {
      const json& t = b["refreshToken"];
      if (!t.is_string() || t.get_ref<const std::string&>().size() > 256) fail(400, "刷新令牌格式不正确");
      refresh = t.get<std::string>();
    }
    const std::string header = ctx.req.get_header_value("Authorization");
    std::string access;
    // The scheme is matched in any case, and its seven characters include the space: "BEARER abc"
    // gives abc.
    if (header.size() > 7 && to_lower(header.substr(0, 7)) == "bearer ") access = trim(header.substr(7));
    // An overlong access token is treated as absent and does not fail the request, so the refresh
    // token can still end the session.
    if (access.size() > 256) access.clear();
    const bool ended = ctx.app.db->write(
        [&](Conn& c) { return end_session_of_tokens(c, access, refresh, ctx.now_iso()); });
    return json{{"count", ended ? 1 : 0}};
  });

  r.get(R"(/api/v1/auth/sessions)", Access::User, [](Ctx& ctx) -> json {
    const int64_t limit = ctx.query_int("limit", 100, 1, 500);
    const int64_t offset = ctx.query_int("offset", 0, 0, 1000000);
    json list = json::array();
    ctx.app.db->read([&](Conn& c) {
      // A session is listed while it is not revoked and has a refresh token neither rotated nor
      // expired. EXISTS keeps it to one row however many tokens it has, and the id settles equal
      // times so that pages keep a steady order.
      auto st = c.prepare(
          "SELECT s.id, s.device_name, s.last_used_ms FROM sessions s "
          "WHERE s.user_id = ? AND s.revoked_at IS NULL AND EXISTS (SELECT 1 FROM refresh_tokens "
          "r WHERE r.session_id = s.id AND r.rotated_ms IS NULL AND r.expires_ms > ?) "
          "ORDER BY s.last_used_ms DESC, s.id LIMIT ? OFFSET ?");
      st.bind(ctx.user().user_id, ctx.now(), limit, offset);
      while (st.step())
        list.push_back(json{{"id", st.text(0)},
                            {"deviceName", st.text(1)},
                            {"lastUsedAt", format_iso(st.i64(2))}});
    });
    // The current session's id is given separately because its row may lie on another page.
    return json{{"sessions", list}, {"currentSessionId", ctx.user().session_id}};
  });

  r.del(R"(/api/v1/auth/sessions/others)", Access::User, [](Ctx& ctx) -> json {
    // The current session is passed as the one to spare, so the caller stays signed in and it is
    // not in the count.
    const int64_t n = ctx.app.db->write([&](Conn& c) {
      return revoke_user_sessions(c, ctx.user().user_id, ctx.user().session_id, ctx.now_iso());
    });
    return json{{"count", n}};
  });

  r.del(R"(/api/v1/auth/sessions/([^/]+))", Access::User, [](Ctx& ctx) -> json {
    const std::string sid = ctx.path_id(1, "会话");
    const bool found = ctx.app.db->write([&](Conn& c) {
      // Matching the user as well makes another person's session answer 404, just like an unknown
      // or already ended one. The caller's own current session may be ended here too.
      auto st = c.prepare("SELECT 1 FROM sessions WHERE id = ? AND user_id = ? AND revoked_at IS NULL");
      st.bind(sid, ctx.user().user_id);
      if (!st.step()) return false;
      revoke_session(c, sid, ctx.now_iso());
      return true;
    });
    if (!found) fail(404, "会话不存在");
    return json{{"count", 1}};
  });

  r.post(R"(/api/v1/auth/bind/email)", Access::User, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"email", "code", "deviceId"});
    const std::string email = email_of(required(b, "email", "邮箱"));
    const json& code = required(b, "code", "验证码");
    // The device is checked for its form only; the result is not stored.
    device_of(b, false);
    const std::string uid = ctx.user().user_id;
    // Looked up before the code is consumed, so a taken address does not cost the code. Binding
    // the address the user already has is allowed.
    auto owner = ctx.app.db->read([&](Conn& c) { return user_id_by_email(c, email); });
    if (owner && *owner != uid) fail(409, "该邮箱已被其他账号使用");
    consume_email_code(ctx.app, email, code);
    auto u = ctx.app.db->write([&](Conn& c) {
      // Asked again inside the write, because another account may have taken the address since the
      // first look.
      auto again = user_id_by_email(c, email);
      if (again && *again != uid) fail(409, "该邮箱已被其他账号使用");
      // A guest with a verified address becomes an ordinary user.
      c.prepare(
           "UPDATE users SET email = ?, role = CASE role WHEN 'GUEST' THEN 'USER' ELSE role END, "
           "updated_at = ? WHERE id = ?")
          .bind(email, ctx.now_iso(), uid)
          .run();
      // Loaded after the update, so the answer shows the new address and role.
      return load_user(c, uid);
    });
    return user_json(ctx.app, *u);
  });
}

}  // namespace qs
