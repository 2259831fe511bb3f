// The task-editor window: at most one, labelled "task-modal".
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/platform.h"

namespace native {

inline const std::string kTaskModalLabel = "task-modal";
// The prepared editor: hidden, its page's code loaded, waiting for a task.
// No command counts it as the editor until it is given one.
inline const std::string kPreparedEditorLabel = "task-modal-prepared";

// Arguments of create_task_modal_window.
struct TaskModalArgs {
  std::string mode;
  std::optional<std::string> task_id{}, default_due_date{}, default_list_id{};
};

// What the build task needs; owned by it.
struct TaskModalBuildRequest {
  std::string label;
  std::string url;
  double height = 0;
  std::string mode;
  // The open editor the command asked to close, if any.
  platform::WindowPtr replaced{};
};

// "index.html#/task-modal?mode=<mode>" then "&taskId=", "&defaultDue=",
// "&defaultListId=" for each value present, appended as given.
std::string task_modal_url(const TaskModalArgs& args);

// 0.85 of the primary monitor's logical height, clamped to 520..1100;
// 650 without a readable monitor.
double task_modal_height(const std::optional<platform::Monitor>& monitor);

// "None", or "Some(\"<id>\")" with '"' and '\' escaped and control
// characters written as escapes.
std::string debug_task_id(const std::optional<std::string>& task_id);

// The command body (UI thread): logs, asks an open editor to close, and
// hands the request to the prepared editor when there is one and nothing
// else is on its way; otherwise hands the build to the task pool. Builds
// run one after another; a request that comes while another still waits
// for its turn takes that one's place.
void create_task_modal_window(platform::App& app, const TaskModalArgs& args);

// Builds the prepared editor, hidden, unless one exists, an editor is open
// or the main window is missing (UI thread).
void prepare_editor(platform::App& app);
// Prepares one after `delay_ms`, on the UI thread.
void schedule_prepared_editor(platform::App& app, int delay_ms);

// The build task: waits (at most `release_wait`) until no window holds the
// label, first asking an editor other than `request.replaced` to close (one
// built after the command looked), then builds the editor and attaches its
// event handler.
void build_task_modal_window(platform::App& app, const TaskModalBuildRequest& request,
                             std::chrono::milliseconds release_wait = std::chrono::seconds(5));

// Broadcasts "task-modal:closed" on a close request, after which another
// editor is prepared; ignores everything else.
void handle_task_modal_window_event(platform::App& app, const platform::WindowEvent& event);

}  // namespace native
