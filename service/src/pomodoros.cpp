/*
 * Serves the timer records of the signed-in user: list them, start one, mark one complete. A start
 * stores a row whose completion time is null, and completing fills that time in. Both writes read
 * the row back through load in the same transaction, so the answer shows what was stored.
 */
#include "pomodoros.hpp"

#include "validate.hpp"

namespace qs {

namespace {

// pomodoro_json reads these by position, so this order and its indices must change together.
const char* kColumns = "id, duration, started_at, completed_at, created_at";

json pomodoro_json(const Stmt& st) {
  json j;
  j["id"] = st.text(0);
  j["duration"] = st.i64(1);
  j["startedAt"] = st.text(2);
  j["completedAt"] = st.is_null(3) ? json(nullptr) : json(st.text(3));
  j["createdAt"] = st.text(4);
  return j;
}

// The user id is part of the lookup, so another user's record gives the same 404 as a missing one.
json load(Conn& c, const std::string& id, const std::string& user) {
  auto st = c.prepare(std::string("SELECT ") + kColumns + " FROM pomodoros WHERE id = ? AND user_id = ?");
  st.bind(id, user);
  if (!st.step()) fail(404, "番茄钟记录不存在");
  return pomodoro_json(st);
}

}  // namespace

void register_pomodoro_routes(Router& r) {
  r.get(R"(/api/v1/pomodoros)", Access::User, [](Ctx& ctx) -> json {
    const int64_t limit = ctx.query_int("limit", 100, 1, 1000);
    const int64_t offset = ctx.query_int("offset", 0, 0, 100000000);
    json out = json::array();
    ctx.app.db->read([&](Conn& c) {
      // Rows created at the same instant are ordered by id, which keeps their places fixed from
      // page to page.
      auto st = c.prepare(std::string("SELECT ") + kColumns +
                          " FROM pomodoros WHERE user_id = ? ORDER BY created_at DESC, id "
                          "LIMIT ? OFFSET ?");
      st.bind(ctx.user().user_id, limit, offset);
      while (st.step()) out.push_back(pomodoro_json(st));
    });
    return out;
  });

  r.post(R"(/api/v1/pomodoros)", Access::User, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"duration"});
    // Seconds, as the timer keeps them.
    const int64_t duration = int_of(required(b, "duration", "时长"), "时长", 1, 86400);
    return ctx.app.db->write([&](Conn& c) {
      const std::string id = new_uuid();
      const std::string now = ctx.now_iso();
      c.prepare(
           "INSERT INTO pomodoros (id, user_id, duration, started_at, completed_at, created_at) "
           "VALUES (?, ?, ?, ?, NULL, ?)")
          .bind(id, ctx.user().user_id, duration, now, now)
          .run();
      return load(c, id, ctx.user().user_id);
    });
  });

  r.post(R"(/api/v1/pomodoros/([^/]+)/complete)", Access::User, [](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "番茄钟");
    reject_unknown(ctx.body(), {});
    return ctx.app.db->write([&](Conn& c) {
      // COALESCE keeps the first completion: finished at 10:25 and sent again at 10:40, the row
      // still says 10:25. An unknown id updates nothing, and load then answers 404.
      c.prepare(
           "UPDATE pomodoros SET completed_at = COALESCE(completed_at, ?) WHERE id = ? AND user_id = ?")
          .bind(ctx.now_iso(), id, ctx.user().user_id)
          .run();
      return load(c, id, ctx.user().user_id);
    });
  });
}

}  // namespace qs
