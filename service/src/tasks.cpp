/*
 * Serves the task endpoints: paged lists of live and trashed tasks, creation, change, and the
 * cycle of trashing, restoring and deleting for good. Routes that act on an existing task load it
 * by id and user and change it inside one write callback, so the checks and the change see the
 * same state. Creation and change also check parent and list references before storing. The two
 * lists build their JSON as text straight from the statement and send it themselves.
 */
#include "tasks.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "request_keys.hpp"
#include "task_model.hpp"
#include "validate.hpp"

namespace qs {

namespace {

// Looks just at references the body set, so a change of title costs no lookups here; a parent or
// list set to null needs no check.
void check_references(Conn& c, const TaskRow& row, const TaskChanges& ch, const std::string& user) {
  const std::string id = std::get<std::string>(row[kId]);
  if (ch.set[kParentId]) {
    if (auto parent = text_value(row[kParentId])) {
      if (*parent == id) fail(400, "任务不能成为自己的父任务");
      auto st = c.prepare("SELECT 1 FROM tasks WHERE id = ? AND user_id = ?");
      st.bind(*parent, user);
      if (!st.step()) fail(404, "父任务不存在");
      // Climbs from the proposed parent through its ancestors, looking for the task itself. If A
      // is the parent of B and B of C, moving A under C visits C, B, then A, and is refused. UNION
      // drops ids already seen, so the walk ends even if stored parents form a loop.
      auto up = c.prepare(
          "WITH RECURSIVE up(id) AS (SELECT ? UNION SELECT t.parent_id FROM tasks t "
          "JOIN up ON t.id = up.id WHERE t.parent_id IS NOT NULL) SELECT 1 FROM up WHERE id = ?");
      up.bind(*parent, id);
      if (up.step()) fail(400, "不能把任务移到它自己的子任务之下");
    }
  }
  if (ch.set[kListId]) {
    if (auto list = text_value(row[kListId])) {
      auto st = c.prepare("SELECT 1 FROM task_lists WHERE id = ? AND user_id = ?");
      st.bind(*list, user);
      if (!st.step()) fail(404, "清单不存在");
    }
  }
}

// Turns a missing row into a 404, so callers can use the result directly. Trashed tasks load as
// well; callers that care test kDeletedAt.
TaskRow must_load(Conn& c, const std::string& id, const std::string& user) {
  auto row = load_task(c, id, user);
  if (!row) fail(404, "任务不存在");
  return *row;
}

// Appends up to `limit` rows of `st` (asked with a limit one higher) as task records,
// comma-separated, while the answer stays within its size (at least one, so a client
// paging by offset always moves on). Returns the count and whether rows remain.
struct Page {
  // Records actually written; send_task_page adds this to the offset.
  int64_t rows = 0;
  bool more = false;
};

Page append_task_rows(std::string& out, Stmt& st, int64_t limit) {
  Page page;
  // Room for a page of plain tasks at once: growing a large text step by step copies it.
  out.reserve(std::min(kMaxAnswerBytes, out.size() + static_cast<size_t>(limit) * 1024) + 16);
  while (st.step()) {
    // Tested before writing: with a limit of 500, the 501st row arrives when rows is 500, so it
    // sets more and is not written.
    if (page.rows == limit) {
      page.more = true;
      break;
    }
    const size_t before = out.size();
    if (page.rows > 0) out.push_back(',');
    append_task_json(out, st);
    // A record's size is known once it is rendered, so one that overflows is taken out again.
    // before was noted ahead of the comma, so both go and the list stays well formed; the record
    // then opens the next page.
    if (page.rows > 0 && out.size() > kMaxAnswerBytes) {
      out.resize(before);
      page.more = true;
      break;
    }
    ++page.rows;
  }
  return page;
}

// Sends the page; when rows remain, the offset of the next page goes in a header, so a
// page cut short by its size is told apart from the last one.
void send_task_page(Ctx& ctx, std::string&& out, int64_t offset, const Page& page) {
  out.push_back(']');
  // Counts rows written, not the limit: offset 1000 with 320 rows sent and more waiting gives
  // 1320.
  if (page.more) ctx.res.set_header(kNextOffsetHeader, std::to_string(offset + page.rows));
  ctx.send_data_text(std::move(out));
}

}  // namespace

// Reads no columns, for callers that need the check but not the record.
void require_task(Conn& c, const std::string& task_id, const std::string& user_id) {
  auto st = c.prepare("SELECT 1 FROM tasks WHERE id = ? AND user_id = ?");
  st.bind(task_id, user_id);
  if (!st.step()) fail(404, "任务不存在");
}

void register_task_routes(Router& r) {
  r.get(R"(/api/v1/tasks)", Access::User, [](Ctx& ctx) -> json {
    // The SQL text and params grow together: each mark added here needs its value pushed in the
    // same order, with limit and offset last.
    std::string sql = "SELECT " + task_columns() + " FROM tasks WHERE user_id = ? AND deleted_at IS NULL";
    std::vector<Value> params{ctx.user().user_id};
    if (auto s = ctx.query("status"); s && !s->empty()) {
      if (*s == "open" || *s == "active") sql += " AND task_state NOT IN ('done', 'cancelled')";
      else if (*s == "done" || *s == "completed") sql += " AND task_state = 'done'";
      else if (*s != "all") fail(400, "查询参数 status 必须是 open、done 或 all");
    }
    // Narrows the status filter instead of replacing it, so status=open with taskState=done
    // matches nothing.
    if (auto s = ctx.query("taskState"); s && !s->empty()) {
      sql += " AND task_state = ?";
      params.push_back(enum_of(json(*s), "查询参数 taskState",
                               {"backlog", "todo", "in_progress", "blocked", "review", "done",
                                "cancelled"}));
    }
    if (auto s = ctx.query("listId"); s && !s->empty()) {
      sql += " AND list_id = ?";
      params.push_back(uuid_of(json(*s), "查询参数 listId"));
    }
    if (auto s = ctx.query("include"); s && s->size() > 100) fail(400, "查询参数 include 过长");
    // id settles ties in the other two keys, giving a total order, so offsets neither repeat nor
    // skip rows while the data stays the same.
    sql += " ORDER BY sort_order ASC, created_at ASC, id ASC LIMIT ? OFFSET ?";
    const int64_t limit = ctx.query_int("limit", 500, 1, 1000);
    const int64_t offset = ctx.query_int("offset", 0, 0, 100000000);
    // One row beyond the limit lets append_task_rows tell a full last page from one with more
    // behind it.
    params.push_back(limit + 1);
    params.push_back(offset);
    std::string out = Ctx::data_prefix() + "[";
    Page page;
    ctx.app.db->read([&](Conn& c) {
      auto st = c.prepare(sql);
      st.bind_list(params);
      page = append_task_rows(out, st, limit);
    });
    send_task_page(ctx, std::move(out), offset, page);
    // The answer has already been sent as text by send_task_page.
    return nullptr;
  }, AnswerSize::Large);

  r.get(R"(/api/v1/tasks/trash)", Access::User, [](Ctx& ctx) -> json {
    const int64_t limit = ctx.query_int("limit", 500, 1, 1000);
    const int64_t offset = ctx.query_int("offset", 0, 0, 100000000);
    std::string out = Ctx::data_prefix() + "[";
    Page page;
    ctx.app.db->read([&](Conn& c) {
      auto st = c.prepare("SELECT " + task_columns() +
                          " FROM tasks WHERE user_id = ? AND deleted_at IS NOT NULL "
                          "ORDER BY deleted_at DESC, id ASC LIMIT ? OFFSET ?");
      st.bind(ctx.user().user_id, limit + 1, offset);
      page = append_task_rows(out, st, limit);
    });
    send_task_page(ctx, std::move(out), offset, page);
    return nullptr;
  }, AnswerSize::Large);

  r.post(R"(/api/v1/tasks)", Access::User, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    const std::string user = ctx.user().user_id;
    const std::string now = ctx.now_iso();
    TaskRow row = default_task(user, now);
    TaskChanges ch = apply_task_body(b, row, true);
    // A new task has no previous state, so one created as done gets now unless the body brings its
    // own completedAt.
    settle_completion(row, ch, std::nullopt, std::nullopt, now);
    return ctx.app.db->write([&](Conn& c) { return create_once(ctx, c, [&] {
      check_references(c, row, ch, user);
      // Without an order the task goes after the last live one: a highest order of 4.5 gives 4 + 1
      // = 5.
      if (!ch.set[kOrder]) {
        auto st = c.prepare(
            "SELECT MAX(sort_order) FROM tasks WHERE user_id = ? AND deleted_at IS NULL");
        st.bind(user);
        st.step();
        // MAX over no rows still yields one row, holding null, so this is the test for a user
        // without live tasks.
        if (st.is_null(0)) row[kOrder] = 0.0;
        else row[kOrder] = std::floor(st.f64(0)) + 1.0;
      }
      insert_task(c, row);
      return task_json(row);
    }); });
  });

  r.patch(R"(/api/v1/tasks/([^/]+))", Access::User, [](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "任务");
    const std::string user = ctx.user().user_id;
    const json& b = ctx.body();
    const TaskRow saved = ctx.app.db->write([&](Conn& c) {
      TaskRow row = must_load(c, id, user);
      // Copied before apply_task_body overwrites the row; settle_completion and the reminder test
      // below need the old values.
      const auto prev_state = text_value(row[kTaskState]);
      const auto prev_completed = text_value(row[kCompletedAt]);
      const auto prev_start = text_value(row[kStartDate]);
      const auto prev_due = text_value(row[kDueDate]);
      TaskChanges ch = apply_task_body(b, row, false);
      const std::string now = ctx.now_iso();
      settle_completion(row, ch, prev_state, prev_completed, now);
      check_references(c, row, ch, user);
      row[kUpdatedAt] = now;
      update_task(c, row);
      // New times arm the task's reminders again.
      if (text_value(row[kStartDate]) != prev_start || text_value(row[kDueDate]) != prev_due)
        c.prepare("UPDATE reminders SET triggered_at = NULL WHERE task_id = ?").bind(id).run();
      return row;
    });
    // Rendered after the write callback has returned, so building the JSON does not lengthen the
    // write.
    return task_json(saved);
  });

  r.del(R"(/api/v1/tasks/([^/]+))", Access::User, [](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "任务");
    return ctx.app.db->write([&](Conn& c) {
      TaskRow row = must_load(c, id, ctx.user().user_id);
      // Deleting a task already in the trash returns it unchanged, with its first deletion time.
      if (!text_value(row[kDeletedAt])) {
        const std::string now = ctx.now_iso();
        row[kDeletedAt] = now;
        row[kUpdatedAt] = now;
        update_task(c, row);
      }
      return task_json(row);
    });
  });

  r.post(R"(/api/v1/tasks/([^/]+)/restore)", Access::User, [](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "任务");
    reject_unknown(ctx.body(), {});
    return ctx.app.db->write([&](Conn& c) {
      TaskRow row = must_load(c, id, ctx.user().user_id);
      // A task outside the trash comes back unchanged, and its updatedAt does not move.
      if (text_value(row[kDeletedAt])) {
        row[kDeletedAt] = std::monostate{};
        row[kUpdatedAt] = ctx.now_iso();
        update_task(c, row);
      }
      return task_json(row);
    });
  });

  r.del(R"(/api/v1/tasks/([^/]+)/permanent)", Access::User, [](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "任务");
    ctx.app.db->write([&](Conn& c) {
      TaskRow row = must_load(c, id, ctx.user().user_id);
      // Deleting for good takes two steps: a live task gets a 409 until it has been trashed.
      if (!text_value(row[kDeletedAt])) fail(409, "只能永久删除回收站中的任务");
      // Reminders, history and dependencies both ways go with the task; subtasks stay.
      c.prepare("DELETE FROM tasks WHERE id = ?").bind(id).run();
    });
    return json{{"id", id}};
  });
}

}  // namespace qs
