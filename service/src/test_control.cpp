/*
 * Lets tests read mailed codes, create notifications and users, script AI answers and move the
 * clock. No route reads a signed-in caller; where a user matters, the id comes in the body. Input
 * is checked first, then the route acts on shared application state: the database, the AI script
 * queue or the clock. Changing the clock also runs the work that depends on time, so a test sees
 * the effects as soon as it has the answer.
 */
#include "test_control.hpp"

#include "mailer.hpp"
#include "notifications.hpp"
#include "users.hpp"
#include "validate.hpp"

namespace qs {

// Each POST route refuses unknown keys, so a misspelt one in a test fails at once instead of being
// ignored.
void register_test_control_routes(Router& r) {
  // Newest code sent to an address: GET /test/outbox/latest?email=a@b.c
  r.get(R"(/test/outbox/latest)", Access::Public, [](Ctx& ctx) -> json {
    std::string email;
    if (auto q = ctx.query("email"); q && !q->empty()) email = email_of(json(*q));
    auto e = newest_outbox_entry(ctx.app, email);
    if (!e) fail(404, "发件箱中没有邮件");
    return json{{"email", e->to}, {"code", e->code}, {"sentAt", e->sent_at}};
  });

  // POST /test/notifications {userId, title, body?}
  r.post(R"(/test/notifications)", Access::Public, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"userId", "title", "body"});
    const std::string user = uuid_of(required(b, "userId", "用户"), "用户");
    const std::string title = text_of(required(b, "title", "标题"), "标题", 1, 200);
    std::string body;
    if (auto* v = member(b, "body"); v && !v->is_null()) body = opt_text_of(*v, "内容", 2000).value_or("");
    // The lookup and the insert share one write, so the user cannot disappear between them.
    return ctx.app.db->write([&](Conn& c) {
      auto st = c.prepare("SELECT 1 FROM users WHERE id = ?");
      st.bind(user);
      if (!st.step()) fail(404, "用户不存在");
      return create_notification(c, user, title, body, std::nullopt, ctx.now_iso());
    });
  });

  // POST /test/ai/next {kind, status?, message?, text?, data?, delayMs?, route?, userId?}
  r.post(R"(/test/ai/next)", Access::Public, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"kind", "status", "message", "text", "data", "delayMs", "route", "userId"});
    // Keys not sent keep the defaults of AiScript. The script is queued after the last check, so a
    // refused request queues nothing.
    AiScript s;
    s.kind = enum_of(required(b, "kind", "kind"), "kind",
                     {"error", "non_json", "no_json", "unsuccessful", "unauthorized", "data", "slow"});
    // Kept as JSON text of whatever type was sent. Unlike the other optional keys, an explicit
    // null counts as present: it is stored as the text null and satisfies kind data.
    if (auto* v = member(b, "data"); v) s.data = v->dump();
    if (s.kind == "data" && s.data.empty()) fail(400, "kind data needs data");
    if (auto* v = member(b, "delayMs"); v && !v->is_null()) s.delay_ms = static_cast<int>(int_of(*v, "delayMs", 0, 60000));
    if (auto* v = member(b, "route"); v && !v->is_null())
      s.route = enum_of(*v, "route", {"stream", "parse", "chat", "breakdown", "schedule", "preferences"});
    if (auto* v = member(b, "status"); v && !v->is_null()) s.status = static_cast<int>(int_of(*v, "status", 400, 599));
    if (auto* v = member(b, "message"); v && !v->is_null()) s.message = text_of(*v, "message", 1, 500);
    if (auto* v = member(b, "text"); v && !v->is_null()) s.text = text_of(*v, "text", 1, 5000);
    if (auto* v = member(b, "userId"); v && !v->is_null()) s.user_id = uuid_of(*v, "userId");
    ctx.app.push_ai_script(s);
    return json{{"queued", s.kind}};
  });

  // POST /test/users {count, prefix?}: `count` signed-in users <prefix>-<n>@seed.test
  // (nickname <prefix>-<n>), registered one millisecond apart, in one transaction.
  r.post(R"(/test/users)", Access::Public, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"count", "prefix"});
    const int64_t count = int_of(required(b, "count", "count"), "count", 1, 100000);
    std::string prefix = "seed";
    if (auto* v = member(b, "prefix"); v && !v->is_null()) prefix = to_lower(text_of(*v, "prefix", 1, 40));
    // The prefix becomes part of an email address. It is tested after lowering, so Load passes as
    // load, while a space or a dot is refused.
    for (char ch : prefix)
      if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-' || ch == '_'))
        fail(400, "prefix 只能包含字母、数字、- 和 _");
    const int64_t now = ctx.now();
    ctx.app.db->write([&](Conn& c) {
      for (int64_t i = 1; i <= count; ++i) {
        const std::string name = prefix + "-" + std::to_string(i);
        auto taken = c.prepare("SELECT 1 FROM users WHERE email = ?");
        taken.bind(name + "@seed.test");
        // Repeating a call with the same prefix stops here at the first name, seed-1 for the
        // default prefix.
        if (taken.step()) fail(409, "用户已存在");
        // The last user gets the current time and the others lie before it: with a count of 3 they
        // register at now - 2, now - 1 and now, in milliseconds.
        create_user(c, "USER", std::nullopt, name + "@seed.test", name, std::nullopt, format_iso(now - count + i));
      }
    });
    return json{{"created", count}};
  });

  r.get(R"(/test/clock)", Access::Public, [](Ctx& ctx) -> json {
    return json{{"now", ctx.now_iso()}};
  });

  // POST /test/clock {now?: ISO, advanceSeconds?: n, reset?: true}; reminders due by
  // the new time fire, and uploads expired by it go, before the answer.
  r.post(R"(/test/clock)", Access::Public, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"now", "advanceSeconds", "reset"});
    // The keys apply in a fixed order, reset, now, advanceSeconds, wherever they stand in the
    // body: a now of 10:00:00 with advanceSeconds 90 ends at 10:01:30.
    if (auto* v = member(b, "reset"); v && !v->is_null() && bool_of(*v, "reset")) ctx.app.clock.reset();
    if (auto* v = member(b, "now"); v && !v->is_null())
      ctx.app.clock.set_now(*parse_iso(date_of(*v, "now")));
    // Seconds are turned into milliseconds for the clock; a negative number moves it back, by up
    // to ten years of 365 days.
    if (auto* v = member(b, "advanceSeconds"); v && !v->is_null())
      ctx.app.clock.advance(int_of(*v, "advanceSeconds", -10LL * 365 * 86400, 10LL * 365 * 86400) * 1000);
    // Comes after every clock change so that it works with the final time. An empty object leaves
    // the clock alone but still runs both jobs.
    const int fired = fire_due_reminders(ctx.app);
    sweep_uploads(ctx.app);
    return json{{"now", format_iso(ctx.app.clock.now_ms())}, {"firedReminders", fired}};
  });
}

}  // namespace qs
