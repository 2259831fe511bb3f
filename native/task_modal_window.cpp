#include "native/task_modal_window.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "native/debug_log.h"
#include "native/percent_encode.h"

namespace native {
namespace {

constexpr double kWidth = 600;
constexpr double kHeightShare = 0.85;
constexpr double kLeastHeight = 520;
constexpr double kGreatestHeight = 1100;
constexpr double kHeightWithoutMonitor = 650;
constexpr auto kReleasePoll = std::chrono::milliseconds(10);
// An editor's close is followed by the reload it asks every window for; the
// next prepared editor loads after that.
constexpr int kRepareDelayMs = 600;

// The editor builds of each application: one pool task at a time works
// through them, and a request that arrives while another is still waiting
// for that task replaces it, so the newest request is what opens.
class EditorBuilds {
 public:
  static EditorBuilds& instance() {
    static auto* builds = new EditorBuilds;  // never destroyed: pool tasks may outlive statics
    return *builds;
  }
  // Queues `request`; when no task works for `app`, the id of the task the
  // caller must start.
  std::optional<uint64_t> queue(const platform::App* app, TaskModalBuildRequest request) {
    std::lock_guard lock(mutex_);
    auto [it, fresh] = slots_.try_emplace(app);
    it->second.next = std::move(request);
    if (!fresh) return std::nullopt;
    it->second.task = ++last_task_;
    return it->second.task;
  }
  // The next request for task `task` to build; none ends the task.
  std::optional<TaskModalBuildRequest> take(const platform::App* app, uint64_t task) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(app);
    if (it == slots_.end() || it->second.task != task) return std::nullopt;
    if (!it->second.next) {
      slots_.erase(it);
      return std::nullopt;
    }
    std::optional<TaskModalBuildRequest> request = std::move(it->second.next);
    it->second.next.reset();
    return request;
  }
  // Whether a build task works for `app`.
  bool busy(const platform::App* app) {
    std::lock_guard lock(mutex_);
    return slots_.count(app) != 0;
  }
  // Task `task` ended or was dropped without running.
  void end(const platform::App* app, uint64_t task) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(app);
    if (it != slots_.end() && it->second.task == task) slots_.erase(it);
  }

 private:
  struct Slot {
    uint64_t task = 0;
    std::optional<TaskModalBuildRequest> next;
  };
  std::mutex mutex_;
  uint64_t last_task_ = 0;
  std::map<const platform::App*, Slot> slots_;
};

// Ends its build task's turn however the task goes.
struct EditorBuildTurn {
  const platform::App* app;
  uint64_t task;
  ~EditorBuildTurn() { EditorBuilds::instance().end(app, task); }
};

// The height each application's prepared editor was built with.
class PreparedHeights {
 public:
  static PreparedHeights& instance() {
    static auto* heights = new PreparedHeights;  // never destroyed, as above
    return *heights;
  }
  void set(const platform::App* app, double height) {
    std::lock_guard lock(mutex_);
    heights_[app] = height;
  }
  std::optional<double> get(const platform::App* app) {
    std::lock_guard lock(mutex_);
    auto it = heights_.find(app);
    if (it == heights_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::mutex mutex_;
  std::map<const platform::App*, double> heights_;
};

platform::WindowConfig editor_config(const std::string& label, const std::string& url, double height) {
  platform::WindowConfig config;
  config.label = label;
  config.url = url;
  config.title = "Quillet - 任务";
  config.width = kWidth;
  config.height = height;
  config.min_size = {480, 400};
  config.skip_taskbar = false;
  config.resizable = true;
  config.decorations = true;
  config.always_on_top = false;
  return config;
}

void attach_editor_events(platform::App& app, const platform::WindowPtr& window) {
  platform::App* app_ptr = &app;
  window->on_event([app_ptr](const platform::WindowEvent& event) { handle_task_modal_window_event(*app_ptr, event); });
}

void queue_editor_build(platform::App& app, TaskModalBuildRequest request) {
  const auto task = EditorBuilds::instance().queue(&app, std::move(request));
  if (!task) return;  // the running build task takes it next
  platform::App* app_ptr = &app;
  std::shared_ptr<EditorBuildTurn> turn(new EditorBuildTurn{&app, *task});
  app.spawn([app_ptr, turn] {
    while (auto next = EditorBuilds::instance().take(turn->app, turn->task)) build_task_modal_window(*app_ptr, *next);
  });
}

// Hands the request to the prepared editor. False when there is none to
// take; otherwise the outcome comes later: the editor shown, or (when its
// page was not ready) an editor built as usual while it keeps waiting.
bool take_prepared_editor(platform::App& app, const TaskModalArgs& args, double height) {
  if (EditorBuilds::instance().busy(&app)) return false;  // a build is on its way: it opens
  platform::WindowPtr prepared = app.get_window(kPreparedEditorLabel);
  if (!prepared) return false;
  if (PreparedHeights::instance().get(&app) != height) {
    // Made for another screen; the next one is prepared after this editor.
    (void)prepared->close();
    return false;
  }
  if (!app.relabel_window(kPreparedEditorLabel, kTaskModalLabel)) return false;
  // The editor from now on: a close, whoever asks for it, reaches the pages.
  attach_editor_events(app, prepared);
  const std::string url = task_modal_url(args);
  const std::string address = url.substr(url.find('#'));
  const std::string script = "window.__quilletTakeEditor ? window.__quilletTakeEditor(" +
                             platform::Json(address).dump() + ") === true : false";
  const std::string mode = args.mode;
  prepared->run_script(script, [&app, prepared, url, height, mode](platform::Result<platform::Json> taken) {
    // Its page has drawn the editor by now: shown, it shows the form.
    if (taken.ok() && taken.value() == true) {
      (void)prepared->show();
      (void)prepared->set_focus();
      log_info(app, "task-modal window built successfully mode=" + mode + " (prepared)");
      return;
    }
    // Not ready yet: it waits on, and this editor is built as usual, unless
    // it was closed or replaced meanwhile.
    if (app.get_window(kTaskModalLabel) != prepared) return;
    prepared->on_event([](const platform::WindowEvent&) {});
    if (!app.relabel_window(kTaskModalLabel, kPreparedEditorLabel)) return;
    queue_editor_build(app, TaskModalBuildRequest{kTaskModalLabel, url, height, mode, nullptr});
  });
  return true;
}

}  // namespace

namespace {

// Percent-encodes a query value so that it cannot add keys or end the query.
std::string query_value(const std::string& value) { return percent_encode(value, "-._~:"); }

}  // namespace

std::string task_modal_url(const TaskModalArgs& args) {
  std::string url = "index.html#/task-modal?mode=" + query_value(args.mode);
  if (args.task_id) url += "&taskId=" + query_value(*args.task_id);
  if (args.default_due_date) url += "&defaultDue=" + query_value(*args.default_due_date);
  if (args.default_list_id) url += "&defaultListId=" + query_value(*args.default_list_id);
  return url;
}

double task_modal_height(const std::optional<platform::Monitor>& monitor) {
  if (!monitor || !std::isfinite(monitor->height) || monitor->height <= 0 || !std::isfinite(monitor->scale_factor) ||
      monitor->scale_factor <= 0) {
    return kHeightWithoutMonitor;
  }
  return std::clamp(monitor->height / monitor->scale_factor * kHeightShare, kLeastHeight, kGreatestHeight);
}

std::string debug_task_id(const std::optional<std::string>& task_id) {
  if (!task_id) return "None";
  std::string out = "Some(\"";
  const std::string& s = *task_id;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    unsigned control = 0x100;  // none
    if (c < 0x20 || c == 0x7F) {
      control = c;
    } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
      control = static_cast<unsigned char>(s[++i]);  // U+0080..U+009F
    }
    if (control != 0x100) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", control);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\")";
}

void create_task_modal_window(platform::App& app, const TaskModalArgs& args) {
  log_info(app, "create_task_modal_window mode=" + args.mode + " task_id=" + debug_task_id(args.task_id));
  platform::WindowPtr old = app.get_window(kTaskModalLabel);
  if (old) {
    log_info(app, "task-modal already exists, closing old one");
    (void)old->close();
  }
  const double height = task_modal_height(app.primary_monitor());
  if (!old && take_prepared_editor(app, args, height)) return;
  queue_editor_build(app, TaskModalBuildRequest{kTaskModalLabel, task_modal_url(args), height, args.mode, std::move(old)});
}

void prepare_editor(platform::App& app) {
  if (app.get_window(kPreparedEditorLabel) || app.get_window(kTaskModalLabel) || !app.get_window("main")) return;
  if (EditorBuilds::instance().busy(&app)) return;
  const double height = task_modal_height(app.primary_monitor());
  platform::WindowConfig config = editor_config(kPreparedEditorLabel, "index.html#/task-modal?prepared=1", height);
  config.visible = false;
  config.focus = false;
  config.background = true;
  // Drawn off screen while it waits, so that showing it puts an already
  // drawn page on screen; without GPU compositing, which a form does not
  // need and a never-shown composited view pays for on its first frame.
  config.draw_while_hidden = true;
  config.accelerated = false;
  auto built = app.build_window(config);
  if (!built.ok()) {
    write_debug_log(app, "ERROR", "prepared task-modal window build failed: " + built.error().message);
    return;
  }
  PreparedHeights::instance().set(&app, height);
}

void schedule_prepared_editor(platform::App& app, int delay_ms) {
  app.later(delay_ms, [&app] { prepare_editor(app); });
}

void build_task_modal_window(platform::App& app, const TaskModalBuildRequest& request,
                             std::chrono::milliseconds release_wait) {
  // A replaced editor goes on the UI thread after its close request; wait
  // for it to release the label. Past the limit, try anyway: the framework's
  // refusal is then logged like any build failure.
  const auto deadline = std::chrono::steady_clock::now() + release_wait;
  platform::WindowPtr closed = request.replaced;
  while (auto holder = app.get_window(request.label)) {
    if (holder != closed) {
      // Built after the command looked: this request replaces it too.
      log_info(app, "task-modal already exists, closing old one");
      (void)holder->close();
      closed = holder;
      continue;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(kReleasePoll);
  }

  auto built = app.build_window(editor_config(request.label, request.url, request.height));
  if (!built.ok()) {
    write_debug_log(app, "ERROR", "create_task_modal_window build failed: " + built.error().message);
    return;
  }
  log_info(app, "task-modal window built successfully mode=" + request.mode);
  attach_editor_events(app, built.value());
}

void handle_task_modal_window_event(platform::App& app, const platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::CloseRequested) return;
  (void)app.emit("task-modal:closed", nullptr);
  schedule_prepared_editor(app, kRepareDelayMs);
}

}  // namespace native
