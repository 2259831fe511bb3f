// The task record: its 29 fields, their checks and their JSON form.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "db.hpp"
#include "util.hpp"

namespace qs {

enum TaskField {
  kId, kTitle, kDescription, kStartDate, kDueDate, kDuration, kAllDay, kImportance,
  kTaskState, kRecurrenceRule, kRecurrenceEnd, kRecurrenceCount, kCountdownType,
  kCountdownEnabled, kChecklist, kProgress, kIsPinned, kTags, kOrder, kParentId, kListId,
  kUserId, kCompletedAt, kDeletedAt, kCreatedAt, kUpdatedAt, kAiGenerated, kAiMetadata,
  kSource, kTaskFieldCount
};

using TaskRow = std::array<Value, kTaskFieldCount>;

// "id, title, ..." in field order, for SELECT and INSERT.
const std::string& task_columns();
// Same, each prefixed by "t.".
const std::string& task_columns_prefixed();

TaskRow read_task(const Stmt& st, int first_col = 0);
json task_json(const TaskRow& row);
// The same record written straight into a JSON text.
void append_task_json(std::string& out, const TaskRow& row);
// The same from the task columns of a statement's row, starting at `first_col`.
void append_task_json(std::string& out, const Stmt& st, int first_col = 0);

// A new task of the caller with every default filled in.
TaskRow default_task(const std::string& user_id, const std::string& now_iso);

// Which editable fields a body set; the rest of the row is left alone.
struct TaskChanges {
  std::array<bool, kTaskFieldCount> set{};
};

// Lays the body over the row after checking every value; unknown keys are refused,
// and id, userId, deletedAt, createdAt and updatedAt are ignored.
TaskChanges apply_task_body(const json& body, TaskRow& row, bool creating);

// completedAt follows taskState: set on a move to "done", cleared otherwise.
void settle_completion(TaskRow& row, const TaskChanges& changes,
                       const std::optional<std::string>& previous_state,
                       const std::optional<std::string>& previous_completed,
                       const std::string& now_iso);

std::optional<TaskRow> load_task(Conn& c, const std::string& id, const std::string& user_id);
void insert_task(Conn& c, const TaskRow& row);
void update_task(Conn& c, const TaskRow& row);

inline std::optional<std::string> text_value(const Value& v) {
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

}  // namespace qs
