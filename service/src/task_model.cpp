/*
 * Carries a task between request JSON, a TaskRow of database values, and answer JSON. The kFields
 * table drives all three: its order gives the column lists, cell positions and JSON keys, while
 * its kinds choose the check on input and the rendering on output. A change lays the body over a
 * loaded row with apply_task_body, then settle_completion adjusts the completion time, then
 * update_task writes the row back. Answers can be rendered from a row in memory or straight from a
 * statement.
 */
#include "task_model.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <set>
#include <string_view>

#include "http.hpp"
#include "validate.hpp"

namespace qs {

namespace {

// Free-form JSON kept with a task.
constexpr size_t kMaxAiMetadataBytes = 32 * 1024;

// Picks the check in parse_value and the rendering in write_task_json; Id, Date and User mark
// columns a client cannot set.
enum class Kind {
  Id, Title, NullText, NullDate, Date, NullMinutes, Bool, Importance, State, Rule, NullCount,
  CountdownType, Checklist, Progress, Tags, Order, NullRef, User, AiMetadata, Source
};

// key is the JSON name, column the database name, and label the text used in error messages.
struct FieldDef {
  const char* key;
  const char* column;
  Kind kind;
  bool editable;
  const char* label;
};

// Entries must follow the order of the TaskField enum, because rows, column lists and change flags
// are all indexed by position: kFields[kOrder] has to be the "order" entry. id must stay first,
// since update_task treats cell 0 as the key.
const FieldDef kFields[kTaskFieldCount] = {
    {"id", "id", Kind::Id, false, "ID"},
    {"title", "title", Kind::Title, true, "任务标题"},
    {"description", "description", Kind::NullText, true, "任务描述"},
    {"startDate", "start_date", Kind::NullDate, true, "开始时间"},
    {"dueDate", "due_date", Kind::NullDate, true, "截止时间"},
    {"duration", "duration", Kind::NullMinutes, true, "时长"},
    {"allDay", "all_day", Kind::Bool, true, "全天"},
    {"importance", "importance", Kind::Importance, true, "重要度"},
    {"taskState", "task_state", Kind::State, true, "任务状态"},
    {"recurrenceRule", "recurrence_rule", Kind::Rule, true, "重复规则"},
    {"recurrenceEnd", "recurrence_end", Kind::NullDate, true, "重复结束时间"},
    {"recurrenceCount", "recurrence_count", Kind::NullCount, true, "重复次数"},
    {"countdownType", "countdown_type", Kind::CountdownType, true, "倒计时类型"},
    {"countdownEnabled", "countdown_enabled", Kind::Bool, true, "倒计时开关"},
    {"checklist", "checklist", Kind::Checklist, true, "检查项"},
    {"progress", "progress", Kind::Progress, true, "进度"},
    {"isPinned", "is_pinned", Kind::Bool, true, "置顶"},
    {"tags", "tags", Kind::Tags, true, "标签"},
    {"order", "sort_order", Kind::Order, true, "排序"},
    {"parentId", "parent_id", Kind::NullRef, true, "父任务"},
    {"listId", "list_id", Kind::NullRef, true, "清单"},
    {"userId", "user_id", Kind::User, false, "用户"},
    {"completedAt", "completed_at", Kind::NullDate, true, "完成时间"},
    {"deletedAt", "deleted_at", Kind::NullDate, false, "删除时间"},
    {"createdAt", "created_at", Kind::Date, false, "创建时间"},
    {"updatedAt", "updated_at", Kind::Date, false, "更新时间"},
    {"aiGenerated", "ai_generated", Kind::Bool, true, "AI 生成标记"},
    {"aiMetadata", "ai_metadata", Kind::AiMetadata, true, "AI 元数据"},
    {"source", "source", Kind::Source, true, "来源"},
};

std::string join_columns(const char* prefix) {
  std::string out;
  for (const auto& f : kFields) {
    if (!out.empty()) out += ", ";
    out += prefix;
    out += f.column;
  }
  return out;
}

Value text_or_null(const std::optional<std::string>& s) {
  if (s) return *s;
  return std::monostate{};
}

// Rebuilds the rule from its known keys, so the stored text holds checked values alone. Optional
// keys sent as null are left out: a daily rule with interval 2 and a null count is stored with
// freq and interval.
std::string rule_of(const json& v) {
  if (!v.is_object()) fail(400, "重复规则必须是对象");
  reject_unknown(v, {"freq", "interval", "byweekday", "until", "count"});
  json out;
  out["freq"] = enum_of(required(v, "freq", "重复频率"), "重复频率",
                        {"daily", "weekly", "monthly", "yearly"});
  if (auto* x = member(v, "interval"); x && !x->is_null())
    out["interval"] = int_of(*x, "重复间隔", 0, 1000);
  if (auto* x = member(v, "byweekday"); x && !x->is_null()) {
    if (!x->is_array() || x->size() > 7) fail(400, "重复的星期必须是 0 到 6 的列表");
    json days = json::array();
    for (const auto& d : *x) days.push_back(int_of(d, "重复的星期", 0, 6));
    out["byweekday"] = days;
  }
  if (auto* x = member(v, "until"); x && !x->is_null()) out["until"] = date_of(*x, "重复截止");
  if (auto* x = member(v, "count"); x && !x->is_null()) out["count"] = int_of(*x, "重复次数", 0, 100000);
  return dump(out);
}

std::string checklist_of(const json& v) {
  if (!v.is_array()) fail(400, "检查项必须是列表");
  if (v.size() > 200) fail(400, "检查项不能超过 200 个");
  json out = json::array();
  for (const auto& item : v) {
    if (!item.is_object()) fail(400, "检查项格式不正确");
    reject_unknown(item, {"id", "text", "checked", "order"});
    json o;
    o["id"] = text_of(required(item, "id", "检查项 ID"), "检查项 ID", 1, 64);
    o["text"] = text_of(required(item, "text", "检查项内容"), "检查项内容", 1, 500);
    const json* checked = member(item, "checked");
    o["checked"] = checked && !checked->is_null() ? bool_of(*checked, "检查项状态") : false;
    const json* order = member(item, "order");
    // out.size() is the number of items accepted so far, so a third item without an order gets 2.
    o["order"] = order && !order->is_null() ? int_of(*order, "检查项排序", 0, 100000)
                                            : static_cast<int64_t>(out.size());
    out.push_back(o);
  }
  return dump(out);
}

// Drops repeats while keeping first-seen order, and applies the limit afterwards: twelve tags with
// three repeats leave nine and pass.
std::string tags_of(const json& v) {
  if (!v.is_array()) fail(400, "标签必须是文本列表");
  json out = json::array();
  std::set<std::string> seen;
  for (const auto& t : v) {
    std::string tag = text_of(t, "标签", 1, 50);
    if (seen.insert(tag).second) out.push_back(tag);
  }
  if (out.size() > 10) fail(400, "标签最多 10 个");
  return dump(out);
}

// Returns what the row stores for the field: text, int64_t, double or monostate. The fail at the
// end must not return, since no value follows it.
Value parse_value(const FieldDef& f, const json& v) {
  switch (f.kind) {
    case Kind::Title: return text_of(v, f.label, 1, 200);
    case Kind::NullText: return text_or_null(opt_text_of(v, f.label, 10000));
    case Kind::NullDate: return text_or_null(opt_date_of(v, f.label));
    case Kind::NullMinutes: {
      auto n = opt_int_of(v, f.label, 0, 525600);
      if (n) return *n;
      return std::monostate{};
    }
    case Kind::NullCount: {
      auto n = opt_int_of(v, f.label, 0, 100000);
      if (n) return *n;
      return std::monostate{};
    }
    case Kind::Bool: return static_cast<int64_t>(bool_of(v, f.label) ? 1 : 0);
    case Kind::Importance: return enum_of(v, f.label, {"high", "medium", "low"});
    case Kind::State:
      return enum_of(v, f.label,
                     {"backlog", "todo", "in_progress", "blocked", "review", "done", "cancelled"});
    case Kind::Rule:
      if (v.is_null()) return std::monostate{};
      return rule_of(v);
    case Kind::CountdownType: return text_or_null(opt_text_of(v, f.label, 20));
    case Kind::Checklist:
      if (v.is_null()) return std::monostate{};
      return checklist_of(v);
    case Kind::Progress: return int_of(v, f.label, 0, 100);
    case Kind::Tags:
      // Null tags become an empty list, whereas a null rule, checklist or AI metadata becomes a
      // null cell.
      if (v.is_null()) return std::string("[]");
      return tags_of(v);
    // Whole numbers up to 1e15 are exact in a double and lie under the 9.0e15 bound in
    // append_real, so they come back out as integers.
    case Kind::Order: return number_of(v, f.label, -1e15, 1e15);
    case Kind::NullRef: return text_or_null(opt_uuid_of(v, f.label));
    case Kind::AiMetadata: {
      if (v.is_null()) return std::monostate{};
      if (!v.is_object()) fail(400, "AI 元数据必须是对象");
      // Size and depth are measured on the dumped text because that is what gets stored; the limit
      // is 32 * 1024 = 32768 bytes.
      std::string text = dump(v);
      if (text.size() > kMaxAiMetadataBytes) fail(400, "AI 元数据过大");
      if (json_shape(text).depth > kMaxJsonDepth) fail(400, "AI 元数据嵌套层级过深");
      return text;
    }
    case Kind::Source: return text_or_null(opt_text_of(v, f.label, 50));
    case Kind::Id:
    case Kind::Date:
    case Kind::User: break;
  }
  fail(400, std::string(f.label) + "不可修改");
}

}  // namespace

const std::string& task_columns() {
  static const std::string s = join_columns("");
  return s;
}

const std::string& task_columns_prefixed() {
  static const std::string s = join_columns("t.");
  return s;
}

// first is where the task columns begin, for a SELECT with other columns ahead of them. Columns
// are matched by position, so they must be the full list in task_columns order.
TaskRow read_task(const Stmt& st, int first) {
  TaskRow row;
  for (int i = 0; i < kTaskFieldCount; ++i) row[static_cast<size_t>(i)] = st.value(first + i);
  return row;
}

namespace {

// Copies each stretch that needs no escape in one go. For a"b the quote at index 1 flushes a, its
// escape is written, run moves to 2, and the final append adds b.
void append_escaped(std::string& out, std::string_view s) {
  static const char* kHex = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;  // start of the current stretch that needs no escaping
  for (size_t i = 0; i < s.size(); ++i) {
    // Unsigned, because a plain char can be negative for UTF-8 bytes, which would then count as
    // below 0x20 and be escaped.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(s.substr(run));
  out.push_back('"');
}

// The longest int64_t takes 20 characters with its sign, so to_chars fits in the buffer and its
// error code need not be read.
void append_int(std::string& out, int64_t n) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, static_cast<size_t>(end - buf));
}

// Whole values print as integers, so 3.0 is sent as 3; the bound keeps the cast within int64_t.
// Fractions get 17 significant digits, enough to read back the same double: 0.1 becomes
// 0.10000000000000001.
void append_real(std::string& out, double d) {
  if (std::floor(d) == d && std::fabs(d) < 9.0e15) {
    append_int(out, static_cast<int64_t>(d));
  } else {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", d);
    out += buf;
  }
}

// One cell of a task, seen without copying: from a row in memory or a statement's row.
struct Cell {
  // Tells which of the other members holds the value. text is a view into the source, so a Cell
  // must be used before its row goes away or its statement steps on.
  enum Type { Null, Int, Real, Text } type = Null;
  int64_t i = 0;
  double d = 0;
  std::string_view text;
};

Cell cell_of(const Value& v) {
  Cell c;
  if (auto* n = std::get_if<int64_t>(&v)) c.type = Cell::Int, c.i = *n;
  else if (auto* d = std::get_if<double>(&v)) c.type = Cell::Real, c.d = *d;
  else if (auto* t = std::get_if<std::string>(&v)) c.type = Cell::Text, c.text = *t;
  return c;
}

Cell cell_of(const Stmt& st, int col) {
  Cell c;
  switch (st.type(col)) {
    case SQLITE_INTEGER: c.type = Cell::Int, c.i = st.i64(col); break;
    case SQLITE_FLOAT: c.type = Cell::Real, c.d = st.f64(col); break;
    case SQLITE_NULL: break;
    default: c.type = Cell::Text, c.text = st.text_view(col);
  }
  return c;
}

void append_number(std::string& out, const Cell& c) {
  if (c.type == Cell::Int) append_int(out, c.i);
  else if (c.type == Cell::Real) append_real(out, c.d);
  else out += "null";
}

// `{"id":`, `,"title":` and so on, made once.
const std::array<std::string, kTaskFieldCount>& key_texts() {
  static const auto texts = [] {
    std::array<std::string, kTaskFieldCount> t;
    for (int i = 0; i < kTaskFieldCount; ++i)
      t[static_cast<size_t>(i)] = std::string(i ? ",\"" : "{\"") + kFields[i].key + "\":";
    return t;
  }();
  return texts;
}

// cell_at maps a field index to its Cell, so both row sources share one rendering. Every field is
// written on each call, empty ones included.
template <class CellAt>
void write_task_json(std::string& out, CellAt cell_at) {
  // Each key text carries its own opening brace or comma, so the loop needs no separator logic but
  // must run upwards from field 0.
  const auto& keys = key_texts();
  for (int i = 0; i < kTaskFieldCount; ++i) {
    const FieldDef& f = kFields[i];
    const Cell v = cell_at(i);
    out += keys[static_cast<size_t>(i)];
    switch (f.kind) {
      case Kind::Bool:
        out += v.type == Cell::Int && v.i != 0 ? "true" : "false";
        break;
      case Kind::NullMinutes:
      case Kind::NullCount: append_number(out, v); break;
      case Kind::Progress:
      case Kind::Order:
        // An empty progress or order is sent as 0, unlike an empty duration or recurrenceCount,
        // which is sent as null.
        if (v.type == Cell::Null) out += "0";
        else append_number(out, v);
        break;
      case Kind::Rule:
      case Kind::Checklist:
      case Kind::AiMetadata:
      case Kind::Tags:
        // Stored as JSON text written by this service.
        if (v.type == Cell::Text && !v.text.empty()) out += v.text;
        else out += f.kind == Kind::Tags ? "[]" : "null";
        break;
      default:
        if (v.type == Cell::Text) append_escaped(out, v.text);
        else out += "null";
    }
  }
  out.push_back('}');
}

}  // namespace

void append_task_json(std::string& out, const TaskRow& row) {
  write_task_json(out, [&](int i) { return cell_of(row[static_cast<size_t>(i)]); });
}

void append_task_json(std::string& out, const Stmt& st, int first) {
  write_task_json(out, [&](int i) { return cell_of(st, first + i); });
}

// Parses the text form back, so the object has the same fields and defaults as append_task_json
// gives.
json task_json(const TaskRow& row) {
  std::string text;
  append_task_json(text, row);
  return json::parse(text);
}

// The empty title and the order 0.0 are starting values: apply_task_body demands a title on
// creation, and the create route picks an order when the body has none.
TaskRow default_task(const std::string& user_id, const std::string& now) {
  TaskRow r;
  for (auto& v : r) v = std::monostate{};
  r[kId] = new_uuid();
  r[kTitle] = std::string();
  r[kAllDay] = int64_t{0};
  r[kImportance] = std::string("medium");
  r[kTaskState] = std::string("todo");
  r[kCountdownEnabled] = int64_t{0};
  r[kProgress] = int64_t{0};
  r[kIsPinned] = int64_t{0};
  r[kTags] = std::string("[]");
  r[kOrder] = 0.0;
  r[kUserId] = user_id;
  r[kCreatedAt] = now;
  r[kUpdatedAt] = now;
  r[kAiGenerated] = int64_t{0};
  return r;
}

// Writes into row key by key, so when a later key is refused the earlier ones have already changed
// it. Callers must drop the row on failure.
TaskChanges apply_task_body(const json& body, TaskRow& row, bool creating) {
  TaskChanges ch;
  for (auto it = body.begin(); it != body.end(); ++it) {
    int idx = -1;
    for (int i = 0; i < kTaskFieldCount; ++i)
      if (it.key() == kFields[i].key) idx = i;
    if (idx < 0) fail(400, "不支持的字段：" + utf8_prefix(it.key(), 40));
    const FieldDef& f = kFields[idx];
    // Skipped before the flag is set, so these fields count neither as changed nor as errors when
    // a client sends a whole record back.
    if (!f.editable) continue;  // id, userId, deletedAt, createdAt, updatedAt
    row[static_cast<size_t>(idx)] = parse_value(f, it.value());
    ch.set[static_cast<size_t>(idx)] = true;
  }
  // On a change the loaded row already has a title, so this applies to creation alone;
  // parse_value's minimum length of 1 handles an empty one.
  if (creating && !ch.set[kTitle]) fail(400, "任务标题不能为空");
  return ch;
}

// Runs after apply_task_body, so the previous state and completion time must be copied from the
// row before that call overwrites them.
void settle_completion(TaskRow& row, const TaskChanges& ch,
                       const std::optional<std::string>& prev_state,
                       const std::optional<std::string>& prev_completed, const std::string& now) {
  const std::string state = text_value(row[kTaskState]).value_or("todo");
  // This wins over a completedAt sent in the same body.
  if (state != "done") {
    row[kCompletedAt] = std::monostate{};
    return;
  }
  // A time sent by the client is kept as it is; a completedAt sent as null falls through to the
  // last line and becomes now.
  if (ch.set[kCompletedAt] && text_value(row[kCompletedAt])) return;
  // Keeps the time of a task that was already done. Without this, finishing at 10:00 and renaming
  // at 12:00 would move the completion to 12:00.
  if (prev_state == std::optional<std::string>("done") && prev_completed && !ch.set[kCompletedAt]) {
    row[kCompletedAt] = *prev_completed;
    return;
  }
  row[kCompletedAt] = now;
}

// The user is part of the lookup, so a missing task and another user's task give the same empty
// result. Trashed tasks are found too, which restoring depends on.
std::optional<TaskRow> load_task(Conn& c, const std::string& id, const std::string& user_id) {
  auto st = c.prepare("SELECT " + task_columns() + " FROM tasks WHERE id = ? AND user_id = ?");
  st.bind(id, user_id);
  if (!st.step()) return std::nullopt;
  return read_task(st);
}

void insert_task(Conn& c, const TaskRow& row) {
  std::string marks;
  for (int i = 0; i < kTaskFieldCount; ++i) marks += i ? ", ?" : "?";
  auto st = c.prepare("INSERT INTO tasks (" + task_columns() + ") VALUES (" + marks + ")");
  std::apply([&](const auto&... v) { st.bind(v...); }, row);
  st.run();
}

// Writes every column except id, so the row should be loaded in the same write, or changes made in
// between would be overwritten. The statement matches on id alone; ownership has to be settled
// when the row is loaded.
void update_task(Conn& c, const TaskRow& row) {
  static const std::string sql = [] {
    std::string s = "UPDATE tasks SET ";
    for (int i = 1; i < kTaskFieldCount; ++i) {
      if (i > 1) s += ", ";
      s += kFields[i].column;
      s += " = ?";
    }
    return s + " WHERE id = ?";
  }();
  auto st = c.prepare(sql);
  // id is cell 0 but its mark comes last in the statement, so it is split off and bound after the
  // other 28 cells.
  std::apply([&](const auto& id, const auto&... rest) { st.bind(rest..., id); }, row);
  st.run();
}

}  // namespace qs
