/*
 * Serves what hangs off a task: its dated instances, its reminders and its dependencies on other
 * tasks. Handlers check the shape of the request first, then open a read or write in which
 * require_task is called with the signed-in user before the task's rows are read or changed.
 * Creating a reminder or a dependency runs inside create_once, so a repeat under the same request
 * key returns the first answer.
 */
#include "task_extras.hpp"

#include "request_keys.hpp"
#include "tasks.hpp"
#include "validate.hpp"

namespace qs {

namespace {

// Reads columns by position; both SELECTs that feed it list them in this order.
json instance_json(const Stmt& st) {
  json j;
  j["id"] = st.text(0);
  j["taskId"] = st.text(1);
  j["scheduledDate"] = st.text(2);
  j["completedAt"] = st.is_null(3) ? json(nullptr) : json(st.text(3));
  j["skipped"] = st.i64(4) != 0;
  return j;
}

json list_instances(Ctx& ctx) {
  const std::string id = ctx.path_id(1, "任务");
  const auto from = ctx.query_date("from");
  const auto to = ctx.query_date("to");
  json out = json::array();
  ctx.app.db->read([&](Conn& c) {
    // The query below filters by task id alone, so this call with the user id has to come first.
    require_task(c, id, ctx.user().user_id);
    // ?2 and ?3 are numbered because each is used twice; the plain ? takes number 1, which matches
    // the bind order. A missing date binds as null and switches its condition off: from 2024-03-01
    // alone gives that day and all later ones.
    auto st = c.prepare(
        "SELECT id, task_id, scheduled_date, completed_at, skipped FROM task_instances "
        "WHERE task_id = ? AND (?2 IS NULL OR scheduled_date >= ?2) "
        "AND (?3 IS NULL OR scheduled_date <= ?3) ORDER BY scheduled_date ASC");
    st.bind(id, from, to);
    while (st.step()) out.push_back(instance_json(st));
  });
  return out;
}

// Sets the state of one task on one date, replacing what was there: completing clears a skip, and
// skipping clears the completion time.
json mark_instance(Ctx& ctx, bool skipped) {
  const std::string id = ctx.path_id(1, "任务");
  const json& b = ctx.body();
  reject_unknown(b, {"scheduledDate"});
  const std::string when = date_of(required(b, "scheduledDate", "计划日期"), "计划日期");
  return ctx.app.db->write([&](Conn& c) {
    require_task(c, id, ctx.user().user_id);
    const std::string now = ctx.now_iso();
    std::optional<std::string> completed;
    if (!skipped) completed = now;
    // The conflict clause relies on one row per task and date. Skipping 2024-03-05 after
    // completing it turns that row into a skip with no completion time, while its id and
    // created_at stay as first stored.
    c.prepare(
         "INSERT INTO task_instances (id, task_id, user_id, scheduled_date, completed_at, skipped, "
         "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
         "ON CONFLICT(task_id, scheduled_date) DO UPDATE SET completed_at = excluded.completed_at, "
         "skipped = excluded.skipped, updated_at = excluded.updated_at")
        .bind(new_uuid(), id, ctx.user().user_id, when, completed, skipped, now, now)
        .run();
    // Read back by task and date, since after a conflict the row keeps its older id and the new
    // uuid is not stored.
    auto st = c.prepare(
        "SELECT id, task_id, scheduled_date, completed_at, skipped FROM task_instances "
        "WHERE task_id = ? AND scheduled_date = ?");
    st.bind(id, when);
    st.step();
    return instance_json(st);
  });
}

// The order is shared with reminder_json, which reads by index.
const char* kReminderColumns =
    "id, task_id, type, offset_minutes, channel, is_active, triggered_at, created_at";

json reminder_json(const Stmt& st) {
  json j;
  j["id"] = st.text(0);
  j["taskId"] = st.text(1);
  j["type"] = st.text(2);
  j["offsetMinutes"] = st.i64(3);
  j["channel"] = st.text(4);
  j["isActive"] = st.i64(5) != 0;
  j["triggeredAt"] = st.is_null(6) ? json(nullptr) : json(st.text(6));
  j["createdAt"] = st.text(7);
  return j;
}

json dependency_json(const Stmt& st) {
  json j;
  j["id"] = st.text(0);
  j["taskId"] = st.text(1);
  j["dependsOnId"] = st.text(2);
  j["dependsOn"] = json{{"id", st.text(2)}, {"title", st.text(3)}, {"taskState", st.text(4)}};
  j["createdAt"] = st.text(5);
  return j;
}

// Here t is the prerequisite, not the waiting task. Callers append their own WHERE, so the
// trailing space is needed.
const char* kDependencySelect =
    "SELECT d.id, d.task_id, d.depends_on_id, t.title, t.task_state, d.created_at "
    "FROM task_dependencies d JOIN tasks t ON t.id = d.depends_on_id ";

}  // namespace

void register_task_extra_routes(Router& r) {
  // Both paths give the same list, so a change in list_instances shows in each.
  r.get(R"(/api/v1/tasks/([^/]+)/instances)", Access::User, list_instances);
  r.get(R"(/api/v1/tasks/([^/]+)/history)", Access::User, list_instances);
  r.post(R"(/api/v1/tasks/([^/]+)/complete-instance)", Access::User,
         [](Ctx& ctx) { return mark_instance(ctx, false); });
  r.post(R"(/api/v1/tasks/([^/]+)/skip-instance)", Access::User,
         [](Ctx& ctx) { return mark_instance(ctx, true); });

  r.get(R"(/api/v1/tasks/([^/]+)/reminders)", Access::User, [](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "任务");
    json out = json::array();
    ctx.app.db->read([&](Conn& c) {
      require_task(c, id, ctx.user().user_id);
      auto st = c.prepare(std::string("SELECT ") + kReminderColumns +
                          " FROM reminders WHERE task_id = ? ORDER BY created_at ASC, id ASC");
      st.bind(id);
      while (st.step()) out.push_back(reminder_json(st));
    });
    return out;
  });

  r.post(R"(/api/v1/tasks/([^/]+)/reminders)", Access::User, [](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "任务");
    const json& b = ctx.body();
    reject_unknown(b, {"type", "offsetMinutes", "channel"});
    const std::string type = enum_of(required(b, "type", "提醒类型"), "提醒类型",
                                     {"before_start", "before_due", "at_start"});
    // The upper bound of 525,600 minutes is 365 days.
    const int64_t offset = int_of(required(b, "offsetMinutes", "提前分钟数"), "提前分钟数", 0, 525600);
    // A missing channel and an explicit null both mean in_app.
    std::string channel = "in_app";
    if (auto* v = member(b, "channel"); v && !v->is_null()) channel = text_of(*v, "提醒渠道", 1, 20);
    // create_once runs within the write, so the new row and the stored answer share one
    // transaction.
    return ctx.app.db->write([&](Conn& c) { return create_once(ctx, c, [&] {
      require_task(c, id, ctx.user().user_id);
      auto count = c.prepare("SELECT COUNT(*) FROM reminders WHERE task_id = ?");
      count.bind(id);
      count.step();
      // With 19 reminders the insert goes ahead and makes 20; with 20 it is refused. Inactive
      // reminders count too.
      if (count.i64(0) >= 20) fail(400, "每个任务最多 20 个提醒");
      const std::string rid = new_uuid();
      c.prepare(
           "INSERT INTO reminders (id, task_id, user_id, type, offset_minutes, channel, is_active, "
           "triggered_at, created_at) VALUES (?, ?, ?, ?, ?, ?, 1, NULL, ?)")
          .bind(rid, id, ctx.user().user_id, type, offset, channel, ctx.now_iso())
          .run();
      auto st = c.prepare(std::string("SELECT ") + kReminderColumns + " FROM reminders WHERE id = ?");
      st.bind(rid);
      st.step();
      json j = reminder_json(st);
      // Reached only when a reminder was inserted; a replayed request returns earlier, from
      // create_once.
      ctx.app.wake_worker();
      return j;
    }); });
  });

  r.del(R"(/api/v1/tasks/([^/]+)/reminders/([^/]+))", Access::User, [](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "任务");
    const std::string rid = ctx.path_id(2, "提醒");
    ctx.app.db->write([&](Conn& c) {
      require_task(c, id, ctx.user().user_id);
      c.prepare("DELETE FROM reminders WHERE id = ? AND task_id = ? AND user_id = ?")
          .bind(rid, id, ctx.user().user_id)
          .run();
      // changes() reports on the latest statement, so no other write may come between the DELETE
      // and this test. Zero means the reminder is missing or belongs to another task or user.
      if (c.changes() == 0) fail(404, "提醒不存在");
    });
    return json{{"count", 1}};
  });

  r.get(R"(/api/v1/tasks/([^/]+)/dependencies)", Access::User, [](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "任务");
    json out = json::array();
    ctx.app.db->read([&](Conn& c) {
      require_task(c, id, ctx.user().user_id);
      auto st = c.prepare(std::string(kDependencySelect) +
                          "WHERE d.task_id = ? ORDER BY d.created_at ASC, d.id ASC");
      st.bind(id);
      while (st.step()) out.push_back(dependency_json(st));
    });
    return out;
  });

  r.post(R"(/api/v1/tasks/([^/]+)/dependencies)", Access::User, [](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "任务");
    const json& b = ctx.body();
    reject_unknown(b, {"dependsOnId"});
    const std::string target = uuid_of(required(b, "dependsOnId", "前置任务"), "前置任务");
    const std::string user = ctx.user().user_id;
    return ctx.app.db->write([&](Conn& c) { return create_once(ctx, c, [&] {
      require_task(c, id, user);
      // Tested before the cycle query, which starts from the target itself and would report this
      // request as a cycle with 409.
      if (target == id) fail(400, "任务不能依赖自身");
      {
        // The prerequisite must belong to the same user, so a dependency cannot join the tasks of
        // two users.
        auto st = c.prepare("SELECT 1 FROM tasks WHERE id = ? AND user_id = ?");
        st.bind(target, user);
        if (!st.step()) fail(404, "前置任务不存在");
      }
      {
        auto st = c.prepare("SELECT 1 FROM task_dependencies WHERE task_id = ? AND depends_on_id = ?");
        st.bind(id, target);
        if (st.step()) fail(409, "该依赖已存在");
      }
      {
        // A cycle: the new prerequisite already waits, directly or not, for this task.
        auto st = c.prepare(
            "WITH RECURSIVE chain(id) AS (SELECT ? UNION SELECT d.depends_on_id FROM "
            "task_dependencies d JOIN chain ON d.task_id = chain.id) "
            "SELECT 1 FROM chain WHERE id = ? LIMIT 1");
        // The walk starts at the target and looks for this task. If A waits for B and B for C,
        // making C wait for A walks A, B, C, finds C and is refused. UNION drops ids already
        // reached, so a shared prerequisite is followed once and the recursion ends.
        st.bind(target, id);
        if (st.step()) fail(409, "不能添加该依赖：会形成循环依赖");
      }
      const std::string did = new_uuid();
      c.prepare(
           "INSERT INTO task_dependencies (id, user_id, task_id, depends_on_id, created_at) "
           "VALUES (?, ?, ?, ?, ?)")
          .bind(did, user, id, target, ctx.now_iso())
          .run();
      // Read back through the join, because the answer includes the prerequisite's title and
      // state.
      auto st = c.prepare(std::string(kDependencySelect) + "WHERE d.id = ?");
      st.bind(did);
      st.step();
      return dependency_json(st);
    }); });
  });

  r.del(R"(/api/v1/tasks/([^/]+)/dependencies/([^/]+))", Access::User, [](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "任务");
    const std::string did = ctx.path_id(2, "依赖");
    ctx.app.db->write([&](Conn& c) {
      require_task(c, id, ctx.user().user_id);
      // The path must name the waiting task: with A waiting for B, the dependency is deleted under
      // A, and naming B gives 404.
      c.prepare("DELETE FROM task_dependencies WHERE id = ? AND task_id = ? AND user_id = ?")
          .bind(did, id, ctx.user().user_id)
          .run();
      if (c.changes() == 0) fail(404, "依赖不存在");
    });
    return json{{"count", 1}};
  });

  // The reverse view: the tasks that wait for this one. Here id is that of the dependency and
  // taskId is the waiting task, the pair the delete route expects in its path.
  r.get(R"(/api/v1/tasks/([^/]+)/blocking)", Access::User, [](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "任务");
    json out = json::array();
    ctx.app.db->read([&](Conn& c) {
      require_task(c, id, ctx.user().user_id);
      auto st = c.prepare(
          "SELECT d.id, t.id, t.title, t.task_state FROM task_dependencies d "
          "JOIN tasks t ON t.id = d.task_id WHERE d.depends_on_id = ? AND d.user_id = ? "
          "ORDER BY d.created_at ASC, d.id ASC");
      st.bind(id, ctx.user().user_id);
      while (st.step())
        out.push_back(json{{"id", st.text(0)},
                           {"taskId", st.text(1)},
                           {"task", json{{"id", st.text(1)}, {"title", st.text(2)},
                                         {"taskState", st.text(3)}}}});
    });
    return out;
  });
}

}  // namespace qs
