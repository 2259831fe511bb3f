/*
 * Turns due task reminders into stored notifications, clears out expired tokens and codes, and
 * serves the endpoints for notifications, their preferences and push subscriptions. The service's
 * background thread calls fire_due_reminders and clean_expired, while the routes answer requests;
 * both sides meet only in the database. A reminder's triggered_at is the mark that it has been
 * handled: the update that sets it decides whether create_notification runs. Route statements on
 * notifications, preferences and subscriptions are tied to the signed-in user's id.
 */
#include "notifications.hpp"

#include <sodium.h>
#include <vector>

#include "sessions.hpp"
#include "validate.hpp"

namespace qs {

namespace {

// A reminder overdue by more than a day is marked as handled without a notification, so a long
// pause of the service does not end in a burst of old reminders.
constexpr int64_t kStaleReminderMs = 24LL * 3600 * 1000;

// Reads columns by position: id, title, body, is_read, created_at, task_id. Both SELECTs that feed
// it must keep this order.
json notification_json(const Stmt& st) {
  json j;
  j["id"] = st.text(0);
  j["title"] = st.text(1);
  j["body"] = st.text(2);
  j["isRead"] = st.i64(3) != 0;
  j["createdAt"] = st.text(4);
  j["taskId"] = st.is_null(5) ? json(nullptr) : json(st.text(5));
  return j;
}

// Whole days come first, then minutes under an hour, then hours: 2880 gives 2 天, 45 gives 45 分钟,
// 1500 gives 25 小时 and 90 gives 1 小时 30 分钟.
std::string span_text(int64_t minutes) {
  if (minutes >= 1440 && minutes % 1440 == 0) return std::to_string(minutes / 1440) + " 天";
  if (minutes < 60) return std::to_string(minutes) + " 分钟";
  if (minutes % 60 == 0) return std::to_string(minutes / 60) + " 小时";
  return std::to_string(minutes / 60) + " 小时 " + std::to_string(minutes % 60) + " 分钟";
}

// A before_start reminder with offset 0 gets the same "starts now" text as at_start, as does any
// type not named here.
std::string reminder_text(const std::string& type, int64_t offset, const std::string& title) {
  const std::string t = "「" + title + "」";
  if (type == "before_due")
    return offset > 0 ? t + "将在 " + span_text(offset) + "后截止" : t + "已到截止时间";
  if (type == "before_start" && offset > 0) return t + "将在 " + span_text(offset) + "后开始";
  return t + "现在开始";
}

// A user without a row gets the defaults: push on and no quiet hours. The POST route merges onto
// this answer, so a first save starts from them too.
json preference_json(Conn& c, const std::string& user) {
  auto st = c.prepare("SELECT push_enabled, quiet_start, quiet_end FROM notification_prefs WHERE user_id = ?");
  st.bind(user);
  json j;
  if (st.step()) {
    j["pushEnabled"] = st.i64(0) != 0;
    j["quietHoursStart"] = st.is_null(1) ? json(nullptr) : json(st.i64(1));
    j["quietHoursEnd"] = st.is_null(2) ? json(nullptr) : json(st.i64(2));
  } else {
    j["pushEnabled"] = true;
    j["quietHoursStart"] = nullptr;
    j["quietHoursEnd"] = nullptr;
  }
  return j;
}

// Uses write even though it mostly reads, because the first call creates the key and stores it.
// Later calls return the stored key, so clients keep seeing the same one.
std::string vapid_public_key(App& app) {
  return app.db->write([&](Conn& c) {
    auto st = c.prepare("SELECT value FROM service_meta WHERE key = 'vapid_public_key'");
    if (st.step()) return st.text(0);
    // An uncompressed P-256 point's shape; no push service is reached from here.
    unsigned char raw[65];
    raw[0] = 0x04;
    randombytes_buf(raw + 1, 64);
    // 65 bytes become 87 characters without padding; the buffer has 88 for the closing NUL, which
    // the resize below removes.
    std::string key(sodium_base64_encoded_len(65, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(key.data(), key.size(), raw, 65, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    key.resize(std::char_traits<char>::length(key.c_str()));
    c.prepare("INSERT INTO service_meta (key, value) VALUES ('vapid_public_key', ?)").bind(key).run();
    return key;
  });
}

// Absent and null both mean "no id", which the read route takes as all of the user's
// notifications.
std::optional<std::string> optional_id(const json* v) {
  if (!v || v->is_null()) return std::nullopt;
  return uuid_of(*v, "通知");
}

}  // namespace

// Works on the caller's connection, so the insert belongs to the caller's write;
// fire_due_reminders uses this to mark a reminder and store its notification together. The row is
// read back so that the result has the same shape as an entry of the list route.
json create_notification(Conn& c, const std::string& user_id, const std::string& title,
                         const std::string& body, const std::optional<std::string>& task_id,
                         const std::string& now) {
  const std::string id = new_uuid();
  c.prepare(
       "INSERT INTO notifications (id, user_id, title, body, is_read, task_id, created_at) "
       "VALUES (?, ?, ?, ?, 0, ?, ?)")
      .bind(id, user_id, title, body, task_id, now)
      .run();
  auto st = c.prepare("SELECT id, title, body, is_read, created_at, task_id FROM notifications WHERE id = ?");
  st.bind(id);
  st.step();
  return notification_json(st);
}

// Works in two steps: one read collects the open reminders, then each due one is handled in a
// write of its own. Returns the number of notifications created, so stale reminders are not
// counted.
int fire_due_reminders(App& app) {
  struct Due {
    std::string id, user, task, title, type;
    int64_t offset;
    std::optional<std::string> start, due;
  };
  // The rows are copied out so the read is over before the writes begin. They include reminders
  // not yet due, as the moment is worked out below from the task's date text.
  std::vector<Due> pending = app.db->read([&](Conn& c) {
    std::vector<Due> out;
    auto st = c.prepare(
        "SELECT r.id, r.user_id, r.task_id, t.title, r.type, r.offset_minutes, t.start_date, "
        "t.due_date FROM reminders r JOIN tasks t ON t.id = r.task_id "
        "WHERE r.is_active = 1 AND r.triggered_at IS NULL AND t.deleted_at IS NULL "
        "AND t.task_state NOT IN ('done', 'cancelled')");
    while (st.step())
      out.push_back(Due{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.i64(5),
                        st.opt_text(6), st.opt_text(7)});
    return out;
  });
  const int64_t now = app.clock.now_ms();
  int fired = 0;
  for (const auto& d : pending) {
    const std::optional<std::string>& ref = d.type == "before_due" ? d.due : d.start;
    // A missing or unreadable date skips the reminder without marking it, so it can still fire
    // once the task gets a usable date.
    if (!ref) continue;
    auto ref_ms = parse_iso(*ref);
    if (!ref_ms) continue;
    // An offset of 30 is 1,800,000 ms, so a task due at 10:00 fires at 09:30. at_start ignores its
    // offset.
    const int64_t at = *ref_ms - (d.type == "at_start" ? 0 : d.offset * 60000);
    if (at > now) continue;
    const bool stale = now - at > kStaleReminderMs;
    app.db->write([&](Conn& c) {
      // The NULL test is repeated because the row may have changed since the read. Only the update
      // that really sets the mark reports one change, so a reminder yields at most one
      // notification.
      c.prepare("UPDATE reminders SET triggered_at = ? WHERE id = ? AND triggered_at IS NULL")
          .bind(format_iso(now), d.id)
          .run();
      if (c.changes() == 1 && !stale) {
        create_notification(c, d.user, "任务提醒", reminder_text(d.type, d.offset, d.title), d.task,
                            format_iso(now));
        ++fired;
      }
    });
  }
  return fired;
}

void clean_expired(App& app) {
  const int64_t now = app.clock.now_ms();
  app.db->write([&](Conn& c) {
    c.prepare("DELETE FROM access_tokens WHERE expires_ms <= ?").bind(now).run();
    c.prepare("DELETE FROM refresh_tokens WHERE expires_ms <= ?").bind(now).run();
    // Drops the stored follow-up pair once the grace period after rotation is over. The row itself
    // stays until the token expires.
    c.prepare("UPDATE refresh_tokens SET next_pair = NULL WHERE next_pair IS NOT NULL AND rotated_ms < ?")
        .bind(now - kRotationGraceMs)
        .run();
    // A code expired within the hour stays, so a late try hears that it expired.
    c.prepare("DELETE FROM email_codes WHERE expires_ms <= ? AND sent_ms < ?")
        .bind(now - 3600 * 1000, now - 60 * 1000)
        .run();
    c.prepare("DELETE FROM wechat_codes WHERE expires_ms <= ?").bind(now).run();
  });
}

void register_notification_routes(Router& r) {
  r.get(R"(/api/v1/notifications)", Access::User, [](Ctx& ctx) -> json {
    const int64_t limit = ctx.query_int("limit", 20, 1, 200);
    const int64_t offset = ctx.query_int("offset", 0, 0, 100000000);
    json list = json::array();
    int64_t unread = 0;
    ctx.app.db->read([&](Conn& c) {
      // rowid decides between notifications with the same created_at, the later insert first, so
      // pages keep a steady order.
      auto st = c.prepare(
          "SELECT id, title, body, is_read, created_at, task_id FROM notifications "
          "WHERE user_id = ? ORDER BY created_at DESC, rowid DESC LIMIT ? OFFSET ?");
      st.bind(ctx.user().user_id, limit, offset);
      while (st.step()) list.push_back(notification_json(st));
      // Counts all unread notifications of the user, not just those on the requested page.
      auto n = c.prepare("SELECT COUNT(*) FROM notifications WHERE user_id = ? AND is_read = 0");
      n.bind(ctx.user().user_id);
      n.step();
      unread = n.i64(0);
    });
    return json{{"notifications", list}, {"unreadCount", unread}};
  });

  r.post(R"(/api/v1/notifications/read)", Access::User, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"id"});
    const auto id = optional_id(member(b, "id"));
    const int64_t n = ctx.app.db->write([&](Conn& c) {
      if (id) {
        // This matches whether or not the notification was read before, so marking it twice still
        // answers 1. The branch without an id counts only rows that were unread.
        c.prepare("UPDATE notifications SET is_read = 1 WHERE id = ? AND user_id = ?")
            .bind(*id, ctx.user().user_id)
            .run();
        if (c.changes() == 0) fail(404, "通知不存在");
        // Both returns of the lambda must have the same type, so the literal is given the type of
        // changes().
        return int64_t{1};
      }
      c.prepare("UPDATE notifications SET is_read = 1 WHERE user_id = ? AND is_read = 0")
          .bind(ctx.user().user_id)
          .run();
      return c.changes();
    });
    return json{{"count", n}};
  });

  r.del(R"(/api/v1/notifications)", Access::User, [](Ctx& ctx) -> json {
    std::optional<std::string> id;
    // An empty id parameter counts as none, and the request then deletes all of the user's
    // notifications.
    if (auto q = ctx.query("id"); q && !q->empty()) id = uuid_of(json(*q), "通知");
    const int64_t n = ctx.app.db->write([&](Conn& c) {
      if (id) {
        c.prepare("DELETE FROM notifications WHERE id = ? AND user_id = ?")
            .bind(*id, ctx.user().user_id)
            .run();
        if (c.changes() == 0) fail(404, "通知不存在");
        return int64_t{1};
      }
      c.prepare("DELETE FROM notifications WHERE user_id = ?").bind(ctx.user().user_id).run();
      return c.changes();
    });
    return json{{"count", n}};
  });

  r.get(R"(/api/v1/notifications/preference)", Access::User, [](Ctx& ctx) -> json {
    return ctx.app.db->read([&](Conn& c) { return preference_json(c, ctx.user().user_id); });
  });

  r.post(R"(/api/v1/notifications/preference)", Access::User, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"pushEnabled", "quietHoursStart", "quietHoursEnd"});
    std::optional<bool> push;
    // The outer optional tells whether the field was sent, the inner one whether it holds an hour.
    // With 22 and 7 stored, a start sent as an empty value clears the 22, while the end, not sent,
    // stays 7.
    std::optional<std::optional<int64_t>> q_start, q_end;
    if (auto* v = member(b, "pushEnabled")) push = bool_of(*v, "推送开关");
    if (auto* v = member(b, "quietHoursStart")) q_start = opt_int_of(*v, "免打扰开始时间", 0, 23);
    if (auto* v = member(b, "quietHoursEnd")) q_end = opt_int_of(*v, "免打扰结束时间", 0, 23);
    return ctx.app.db->write([&](Conn& c) {
      // The upsert below writes every column, so fields that were not sent are first filled from
      // the current values, in the same write.
      json cur = preference_json(c, ctx.user().user_id);
      const bool p = push.value_or(cur["pushEnabled"].get<bool>());
      const auto old_s = cur["quietHoursStart"].is_null()
                             ? std::optional<int64_t>()
                             : std::optional<int64_t>(cur["quietHoursStart"].get<int64_t>());
      const auto old_e = cur["quietHoursEnd"].is_null()
                             ? std::optional<int64_t>()
                             : std::optional<int64_t>(cur["quietHoursEnd"].get<int64_t>());
      c.prepare(
           "INSERT INTO notification_prefs (user_id, push_enabled, quiet_start, quiet_end) "
           "VALUES (?, ?, ?, ?) ON CONFLICT(user_id) DO UPDATE SET push_enabled = excluded.push_enabled, "
           "quiet_start = excluded.quiet_start, quiet_end = excluded.quiet_end")
          .bind(ctx.user().user_id, p, q_start ? *q_start : old_s, q_end ? *q_end : old_e)
          .run();
      return preference_json(c, ctx.user().user_id);
    });
  });

  r.get(R"(/api/v1/notifications/vapid-public-key)", Access::User, [](Ctx& ctx) -> json {
    return json{{"publicKey", vapid_public_key(ctx.app)}};
  });

  r.post(R"(/api/v1/notifications/subscribe)", Access::User, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"endpoint", "keys", "expirationTime"});
    const std::string endpoint = text_of(required(b, "endpoint", "推送地址"), "推送地址", 1, 2048);
    // rfind with position 0 can match only at the very start, which makes it a prefix test.
    if (endpoint.rfind("https://", 0) != 0) fail(400, "推送地址必须是 https 地址");
    const json& keys = required(b, "keys", "推送密钥");
    if (!keys.is_object()) fail(400, "推送密钥格式不正确");
    reject_unknown(keys, {"p256dh", "auth"});
    const std::string p256 = text_of(required(keys, "p256dh", "推送密钥"), "推送密钥", 1, 256);
    const std::string auth = text_of(required(keys, "auth", "推送密钥"), "推送密钥", 1, 256);
    ctx.app.db->write([&](Conn& c) {
      // Subscribing again refreshes the keys and keeps the first created_at. If the endpoint
      // belongs to another user, the WHERE stops the update, no row changes and the check below
      // answers 409.
      c.prepare(
           "INSERT INTO push_subscriptions (endpoint, user_id, p256dh, auth, created_at) "
           "VALUES (?, ?, ?, ?, ?) ON CONFLICT(endpoint) DO UPDATE SET p256dh = excluded.p256dh, "
           "auth = excluded.auth WHERE push_subscriptions.user_id = excluded.user_id")
          .bind(endpoint, ctx.user().user_id, p256, auth, ctx.now_iso())
          .run();
      // An endpoint stays with the user who registered it.
      if (c.changes() == 0) fail(409, "该推送地址已被其他账号使用");
    });
    return json{{"subscribed", true}};
  });

  r.post(R"(/api/v1/notifications/unsubscribe)", Access::User, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"endpoint"});
    const std::string endpoint = text_of(required(b, "endpoint", "推送地址"), "推送地址", 1, 2048);
    ctx.app.db->write([&](Conn& c) {
      // The number of deleted rows is not checked, so an unknown endpoint gets the same answer and
      // the call can be repeated.
      c.prepare("DELETE FROM push_subscriptions WHERE endpoint = ? AND user_id = ?")
          .bind(endpoint, ctx.user().user_id)
          .run();
    });
    return json{{"subscribed", false}};
  });
}

}  // namespace qs
