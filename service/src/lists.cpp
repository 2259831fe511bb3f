/*
 * Serves the task-list endpoints, through which a user reads, creates, patches and deletes lists.
 * Handlers check their input first and touch the database only inside a read or write callback.
 * The listing, patch and delete statements filter on user_id, so another user's list answers 404
 * just like a missing one. Create and patch read the row back with load_list in the same write, so
 * the answer shows what was stored.
 */
#include "lists.hpp"

#include <cmath>
#include <regex>

#include "request_keys.hpp"
#include "validate.hpp"

namespace qs {

namespace {

// list_json reads these columns by index, 0 to 6, so both must change together.
const char* kListColumns = "id, name, color, sort_order, user_id, created_at, updated_at";

json list_json(const Stmt& st) {
  json j;
  j["id"] = st.text(0);
  j["name"] = st.text(1);
  j["color"] = st.text(2);
  j["order"] = number_value(st.f64(3));
  j["userId"] = st.text(4);
  j["createdAt"] = st.text(5);
  j["updatedAt"] = st.text(6);
  return j;
}

// "#3B82F6" passes, while "#fff" or a value without the # gives 400. The case of the digits is
// kept as sent.
std::string color_of(const json& v) {
  static const std::regex kColor("^#[0-9A-Fa-f]{6}$");
  if (!v.is_string() || !std::regex_match(v.get_ref<const std::string&>(), kColor))
    fail(400, "颜色格式不正确，应为 # 加 6 位十六进制数字");
  return v.get<std::string>();
}

// Looks up by id alone and does not check that a row came back. Callers must have just inserted or
// updated that row under the user's own id.
json load_list(Conn& c, const std::string& id) {
  auto st = c.prepare(std::string("SELECT ") + kListColumns + " FROM task_lists WHERE id = ?");
  st.bind(id);
  st.step();
  return list_json(st);
}

}  // namespace

void register_list_routes(Router& r) {
  r.get(R"(/api/v1/task-lists)", Access::User, [](Ctx& ctx) -> json {
    json out = json::array();
    ctx.app.db->read([&](Conn& c) {
      // Lists with equal sort_order fall back to age and then id, so their order stays the same
      // between requests.
      auto st = c.prepare(std::string("SELECT ") + kListColumns +
                          " FROM task_lists WHERE user_id = ? ORDER BY sort_order ASC, "
                          "created_at ASC, id ASC");
      st.bind(ctx.user().user_id);
      while (st.step()) out.push_back(list_json(st));
    });
    return out;
  });

  r.post(R"(/api/v1/task-lists)", Access::User, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"name", "color", "order"});
    const std::string name = text_of(required(b, "name", "清单名称"), "清单名称", 1, 50);
    std::string color = "#3B82F6";
    // On create a null color or order counts as absent and gets the default; the patch handler
    // passes null on to the checks instead.
    if (auto* v = member(b, "color"); v && !v->is_null()) color = color_of(*v);
    std::optional<double> order;
    if (auto* v = member(b, "order"); v && !v->is_null()) order = number_of(*v, "排序", -1e15, 1e15);
    return ctx.app.db->write([&](Conn& c) { return create_once(ctx, c, [&] {
      // Without an order the list goes last: a highest value of 2.5 gives floor(2.5) + 1 = 3. MAX
      // over no rows still returns one row holding NULL, which gives the first list 0.
      if (!order) {
        auto st = c.prepare("SELECT MAX(sort_order) FROM task_lists WHERE user_id = ?");
        st.bind(ctx.user().user_id);
        st.step();
        order = st.is_null(0) ? 0.0 : std::floor(st.f64(0)) + 1.0;
      }
      const std::string id = new_uuid();
      const std::string now = ctx.now_iso();
      c.prepare(
           "INSERT INTO task_lists (id, user_id, name, color, sort_order, created_at, updated_at) "
           "VALUES (?, ?, ?, ?, ?, ?, ?)")
          .bind(id, ctx.user().user_id, name, color, *order, now, now)
          .run();
      return load_list(c, id);
    }); });
  });

  r.patch(R"(/api/v1/task-lists/([^/]+))", Access::User, [](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "清单");
    const json& b = ctx.body();
    reject_unknown(b, {"name", "color", "order"}, {"id", "userId", "createdAt", "updatedAt"});
    std::optional<std::string> name, color;
    std::optional<double> order;
    if (auto* v = member(b, "name")) name = text_of(*v, "清单名称", 1, 50);
    if (auto* v = member(b, "color")) color = color_of(*v);
    if (auto* v = member(b, "order")) order = number_of(*v, "排序", -1e15, 1e15);
    return ctx.app.db->write([&](Conn& c) {
      // A field missing from the body is bound as NULL, and COALESCE then keeps the column's
      // value. updated_at moves even when no other field was sent.
      c.prepare(
           "UPDATE task_lists SET name = COALESCE(?, name), color = COALESCE(?, color), "
           "sort_order = COALESCE(?, sort_order), updated_at = ? WHERE id = ? AND user_id = ?")
          .bind(name, color, order, ctx.now_iso(), id, ctx.user().user_id)
          .run();
      if (c.changes() == 0) fail(404, "清单不存在");
      return load_list(c, id);
    });
  });

  r.del(R"(/api/v1/task-lists/([^/]+))", Access::User, [](Ctx& ctx) -> json {
    const std::string id = ctx.path_id(1, "清单");
    ctx.app.db->write([&](Conn& c) {
      // Member tasks stay, without a list.
      c.prepare("UPDATE tasks SET list_id = NULL, updated_at = ? WHERE list_id = ? AND user_id = ?")
          .bind(ctx.now_iso(), id, ctx.user().user_id)
          .run();
      c.prepare("DELETE FROM task_lists WHERE id = ? AND user_id = ?")
          .bind(id, ctx.user().user_id)
          .run();
      // changes() speaks for the latest statement, so this must follow the DELETE directly; the
      // task UPDATE before it may well match no rows.
      if (c.changes() == 0) fail(404, "清单不存在");
    });
    return json{{"id", id}};
  });
}

}  // namespace qs
