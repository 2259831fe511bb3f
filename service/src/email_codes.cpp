/*
 * Issues and redeems one-time sign-in codes, keeping one row per address in email_codes. Sending
 * replaces the row in a write transaction and delivers the code after it, so the write lock is not
 * held during delivery. Redeeming checks the row and deletes it on success, also in one
 * transaction, so two requests cannot both use up the same code.
 */
#include "email_codes.hpp"

#include <cstdio>

#include "crypto.hpp"
#include "http.hpp"
#include "mailer.hpp"

namespace qs {

namespace {

// The address is part of the hashed text, so a stored value is tied to the address it was made
// for.
std::string code_hash(const std::string& email, const std::string& code) {
  return crypto::token_hash(email + "\n" + code);
}

}  // namespace

json send_email_code(App& app, const std::string& email) {
  const std::string code = crypto::random_digits(6);
  const int64_t remaining = app.db->write([&](Conn& c) -> int64_t {
    const int64_t now = app.clock.now_ms();
    auto st = c.prepare("SELECT sent_ms FROM email_codes WHERE email = ?");
    st.bind(email);
    if (st.step()) {
      // The wait is rounded up to whole seconds: 12500 ms after a send, 47500 ms remain and (47500
      // + 999) / 1000 gives 48. A negative gap, from a clock set back, does not block.
      const int64_t since = now - st.i64(0);
      if (since >= 0 && since < kCodeCooldownMs) return (kCodeCooldownMs - since + 999) / 1000;
    }
    c.prepare(
         "INSERT INTO email_codes (email, code_hash, sent_ms, expires_ms, failed_tries) "
         "VALUES (?, ?, ?, ?, 0) ON CONFLICT(email) DO UPDATE SET code_hash = excluded.code_hash, "
         "sent_ms = excluded.sent_ms, expires_ms = excluded.expires_ms, failed_tries = 0")
        .bind(email, code_hash(email, code), now, now + kCodeLifetimeMs)
        .run();
    return 0;
  });
  if (remaining > 0) return json{{"sent", false}, {"cooldown", remaining}};
  try {
    deliver_code(app, email, code);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillet-service: a sign-in code could not be sent: %s\n", e.what());
    // The undelivered code goes along with its send time, so the caller can ask again without the
    // cooldown.
    app.db->write([&](Conn& c) {
      c.prepare("DELETE FROM email_codes WHERE email = ?").bind(email).run();
    });
    fail(502, "验证码发送失败，请稍后再试");
  }
  return json{{"sent", true}, {"cooldown", kCodeCooldownMs / 1000}};
}

void consume_email_code(App& app, const std::string& email, const json& code_value) {
  const std::string code =
      code_value.is_string() ? trim(code_value.get_ref<const std::string&>()) : std::string();
  enum class Result { Ok, Missing, Expired, Locked, Wrong, LockedNow };
  // Outcomes are returned, not thrown: a throw in here would roll back the transaction and lose
  // the count of wrong tries.
  const Result r = app.db->write([&](Conn& c) -> Result {
    const int64_t now = app.clock.now_ms();
    auto st = c.prepare("SELECT code_hash, expires_ms, failed_tries FROM email_codes WHERE email = ?");
    st.bind(email);
    if (!st.step()) return Result::Missing;
    const std::string stored = st.text(0);
    const int64_t expires = st.i64(1);
    const int64_t tries = st.i64(2);
    if (expires <= now) return Result::Expired;
    if (tries >= kCodeMaxWrongTries) return Result::Locked;
    if (code.size() == 6 && crypto::same(stored, code_hash(email, code))) {
      c.prepare("DELETE FROM email_codes WHERE email = ?").bind(email).run();
      return Result::Ok;
    }
    c.prepare("UPDATE email_codes SET failed_tries = failed_tries + 1 WHERE email = ?")
        .bind(email)
        .run();
    // With 4 earlier misses this one makes 5 and locks the row; from then on even the right code
    // is refused until a new send resets the count.
    return tries + 1 >= kCodeMaxWrongTries ? Result::LockedNow : Result::Wrong;
  });
  switch (r) {
    case Result::Ok: return;
    case Result::Missing: fail(400, "请先获取验证码");
    case Result::Expired: fail(400, "验证码已过期，请重新获取");
    case Result::Locked:
    case Result::LockedNow: fail(400, "验证码错误次数过多，请重新获取");
    case Result::Wrong: fail(400, "验证码错误");
  }
}

}  // namespace qs
