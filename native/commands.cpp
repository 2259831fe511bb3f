/*
 * Maps the name of a call to a function and runs it. dispatch_command looks the name up in
 * kCommands and passes the application and the call to the matching body, which reads its
 * arguments through read, acts on windows, notes or the log, and answers by resolving or rejecting
 * the call. Bodies that take arguments read them all before they act, so a bad argument leaves
 * nothing half done. Many window results are dropped on purpose: the page then gets null even if
 * the window was missing or the operation failed.
 */
#include "native/commands.h"

#include <string_view>

#include "native/args.h"
#include "native/debug_log.h"
#include "native/sticky_window.h"
#include "native/storage_check.h"
#include "native/task_modal_window.h"

namespace native {
namespace {

using platform::App;
using platform::InvocationPtr;
using platform::Json;

// Reads the argument `key` into `out`; on failure rejects the call.
template <class T>
bool read(const InvocationPtr& call, platform::Result<T> (*reader)(const Json&, const std::string&, const std::string&),
          const char* key, T& out) {
  auto value = reader(call->args(), key, call->command());
  if (!value.ok()) {
    // This is the call's only answer, so a caller must return at once on false. Callers chain
    // their reads with ||, so the first bad key stops the later reads and the call is rejected
    // once.
    call->reject(value.error().message);
    return false;
  }
  // Reached only on success; after a failure `out` keeps the value it had.
  out = std::move(value.value());
  return true;
}

void log_message(App& app, const InvocationPtr& call) {
  std::string level, message;
  if (!read(call, args::text, "level", level) || !read(call, args::text, "message", message)) {
    return;
  }
  write_debug_log(app, level, message);
  call->resolve(nullptr);
}

void hide_window(App& app, const InvocationPtr& call) {
  log_info(app, "hide_window called, label=" + call->window_label());
  // The label comes from the call, so a page acts on its own window and cannot name another. If no
  // window has that label, the call still resolves with null.
  if (auto w = app.get_window(call->window_label())) (void)w->hide();
  call->resolve(nullptr);
}

void close_window(App& app, const InvocationPtr& call) {
  log_info(app, "close_window called, label=" + call->window_label());
  // Hides where the name says close: the window stays registered with its page, so a later
  // get_window finds it and can show it again.
  if (auto w = app.get_window(call->window_label())) (void)w->hide();
  log_info(app, "main window hidden, app keeps running in tray");
  call->resolve(nullptr);
}

void minimize_window(App& app, const InvocationPtr& call) {
  log_info(app, "minimize_window called, label=" + call->window_label());
  if (auto w = app.get_window(call->window_label())) (void)w->minimize();
  call->resolve(nullptr);
}

void maximize_window(App& app, const InvocationPtr& call) {
  log_info(app, "maximize_window called, label=" + call->window_label());
  if (auto w = app.get_window(call->window_label())) {
    auto maximized = w->is_maximized();
    // Works as a toggle. When the state cannot be read, ok() is false and the window is maximized.
    if (maximized.ok() && maximized.value()) {
      (void)w->unmaximize();
    } else {
      (void)w->maximize();
    }
  }
  call->resolve(nullptr);
}

// Restores, shows and then focuses, since a window has to be on screen before focus is of use. The
// results are dropped, so a failed step does not stop the next one.
void reveal(platform::Window& w) {
  (void)w.unminimize();
  (void)w.show();
  (void)w.set_focus();
}

void focus_main_window(App& app, const InvocationPtr& call) {
  log_info(app, "focus_main_window called");
  auto main = app.get_window("main");
  if (!main) {
    // A missing main window is only logged. The page gets null in both cases and cannot tell them
    // apart.
    write_debug_log(app, "WARN", "main window not found for focus");
  } else {
    reveal(*main);
    log_info(app, "main window focused");
  }
  call->resolve(nullptr);
}

void send_notification(App& app, const InvocationPtr& call) {
  std::string title, body;
  if (!read(call, args::text, "title", title) || !read(call, args::text, "body", body)) {
    return;
  }
  log_info(app, "send_notification title=" + title + " body=" + body);
  // Answered when the notification service has; nothing waits meanwhile.
  app.notify(title, body, [call](const platform::Status& shown) {
    // The lambda holds its own copy of `call`, so the answer can still be given after
    // send_notification has returned.
    if (shown.ok()) {
      call->resolve(nullptr);
    } else {
      call->reject(shown.error().message);
    }
  });
}

void close_sticky_window(App& app, const InvocationPtr& call) {
  std::string task_id;
  if (!read(call, args::text, "taskId", task_id)) {
    return;
  }
  log_info(app, "close_sticky_window task_id=" + log_field(task_id));
  // The native:: is needed: the plain name would find this function itself, whose second parameter
  // is a call and not a task id. An id without a note does nothing, and the answer does not wait
  // for the window to be gone.
  native::close_sticky_window(app, task_id);
  call->resolve(nullptr);
}

void set_sticky_always_on_top(App& app, const InvocationPtr& call) {
  std::string task_id;
  bool on_top = false;
  if (!read(call, args::text, "taskId", task_id) || !read(call, args::boolean, "alwaysOnTop", on_top)) {
    return;
  }
  log_info(app, "set_sticky_always_on_top task_id=" + log_field(task_id) + " always_on_top=" + (on_top ? "true" : "false"));
  auto w = note_window(app, task_id);
  // No note for the id counts as done, not as an error. note_window also gives null for the
  // reserved id "spare", so a page cannot change the prepared note this way.
  if (!w) {
    call->resolve(nullptr);
    return;
  }
  auto done = w->set_always_on_top(on_top);
  if (done.ok()) {
    call->resolve(nullptr);
  } else {
    // Unlike the commands that drop their window results, this one tells the page when the window
    // refused the change.
    call->reject(done.error().message);
  }
}

// Runs on the task pool.
void create_sticky_window_command(App& app, const InvocationPtr& call) {
  StickyWindowArgs a;
  // A missing or null number is no error; place_sticky_window fills the gaps. It uses a position
  // only when both x and y are given: x=300 without y puts the note on the grid as if neither had
  // been sent.
  if (!read(call, args::text, "taskId", a.task_id) || !read(call, args::optional_number, "x", a.x) ||
      !read(call, args::optional_number, "y", a.y) || !read(call, args::optional_number, "width", a.width) ||
      !read(call, args::optional_number, "height", a.height)) {
    return;
  }
  // The answer is null whatever happens next: the page hears it before the
  // window is built, and its thread is free while the note loads.
  call->resolve(nullptr);
  // Failures from here on reach only the log, because the call has been answered already.
  create_sticky_window(app, a);
}

void create_task_modal_window_command(App& app, const InvocationPtr& call) {
  TaskModalArgs a;
  if (!read(call, args::text, "mode", a.mode) || !read(call, args::optional_text, "taskId", a.task_id) ||
      !read(call, args::optional_text, "defaultDueDate", a.default_due_date) ||
      !read(call, args::optional_text, "defaultListId", a.default_list_id)) {
    return;
  }
  // The answer comes after this returns, unlike for a note, but it is null whatever the outcome.
  create_task_modal_window(app, a);
  call->resolve(nullptr);
}

void close_task_modal_window(App& app, const InvocationPtr& call) {
  log_info(app, "close_task_modal_window called");
  // Really closes the window, where close_window only hides its own.
  if (auto w = app.get_window(kTaskModalLabel)) (void)w->close();
  call->resolve(nullptr);
}

void focus_task_modal_window(App& app, const InvocationPtr& call) {
  log_info(app, "focus_task_modal_window called");
  auto w = app.get_window(kTaskModalLabel);
  if (!w) {
    // false means there was no window to focus, true that there was one. A failed step inside
    // reveal still gives true.
    call->resolve(false);
    return;
  }
  reveal(*w);
  (void)app.emit("task-modal:focus", nullptr);
  call->resolve(true);
}

void check_task_modal_exists(App& app, const InvocationPtr& call) {
  // Only the label is looked up, so a window that exists but is hidden counts too.
  call->resolve(app.get_window(kTaskModalLabel) != nullptr);
}

// What keeps the data folder from taking data now, in plain words, or null.
void check_storage(App& app, const InvocationPtr& call) { call->resolve(storage_problem(app)); }

// What the start-up check has to tell the person (local storage kept
// aside), once, to the main window; null otherwise.
void take_storage_notice(App&, const InvocationPtr& call) {
  // take_start_notice is called only for the main window, so a call from another window gets null
  // and does not use the notice up.
  call->resolve(call->window_label() == "main" ? take_start_notice() : platform::Json(nullptr));
}

using Body = void (*)(App&, const InvocationPtr&);
struct Command {
  std::string_view name;
  Body body;
};

// Names are compared byte for byte with what the page sends, and a body can be reached only
// through its entry here. Keep the names distinct, as the first match wins.
constexpr Command kCommands[] = {
    {"log_message", log_message},
    {"hide_window", hide_window},
    {"close_window", close_window},
    {"minimize_window", minimize_window},
    {"maximize_window", maximize_window},
    {"focus_main_window", focus_main_window},
    {"send_notification", send_notification},
    {"close_sticky_window", close_sticky_window},
    {"set_sticky_always_on_top", set_sticky_always_on_top},
    {"create_sticky_window", create_sticky_window_command},
    {"create_task_modal_window", create_task_modal_window_command},
    {"close_task_modal_window", close_task_modal_window},
    {"focus_task_modal_window", focus_task_modal_window},
    {"check_task_modal_exists", check_task_modal_exists},
    {"check_storage", check_storage},
    {"take_storage_notice", take_storage_notice},
};

}  // namespace

// True means that a body ran, not that it succeeded: log_message without a level rejects the call
// and still gives true. On false the call has not been answered here.
bool dispatch_command(App& app, const InvocationPtr& call) {
  const std::string& name = call->command();
  for (const Command& command : kCommands) {
    if (command.name != name) continue;
    command.body(app, call);
    return true;
  }
  return false;
}

}  // namespace native
