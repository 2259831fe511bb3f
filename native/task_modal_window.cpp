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
  TaskModalBuildRequest request{kTaskModalLabel, task_modal_url(args), task_modal_height(app.primary_monitor()),
                                args.mode, std::move(old)};
  const auto task = EditorBuilds::instance().queue(&app, std::move(request));
  if (!task) return;  // the running build task takes it next
  platform::App* app_ptr = &app;
  std::shared_ptr<EditorBuildTurn> turn(new EditorBuildTurn{&app, *task});
  app.spawn([app_ptr, turn] {
    while (auto next = EditorBuilds::instance().take(turn->app, turn->task)) build_task_modal_window(*app_ptr, *next);
  });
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

  platform::WindowConfig config;
  config.label = request.label;
  config.url = request.url;
  config.title = "Quillet - 任务";
  config.width = kWidth;
  config.height = request.height;
  config.min_size = {480, 400};
  config.skip_taskbar = false;
  config.resizable = true;
  config.decorations = true;
  config.always_on_top = false;

  auto built = app.build_window(config);
  if (!built.ok()) {
    write_debug_log(app, "ERROR", "create_task_modal_window build failed: " + built.error().message);
    return;
  }
  log_info(app, "task-modal window built successfully mode=" + request.mode);
  platform::App* app_ptr = &app;
  built.value()->on_event(
      [app_ptr](const platform::WindowEvent& event) { handle_task_modal_window_event(*app_ptr, event); });
}

void handle_task_modal_window_event(platform::App& app, const platform::WindowEvent& event) {
  if (event.kind == platform::WindowEvent::Kind::CloseRequested) (void)app.emit("task-modal:closed", nullptr);
}

}  // namespace native
