#include "native/sticky_window.h"

#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "native/debug_log.h"

namespace native {
namespace {

constexpr double kGridOrigin = 80;
constexpr double kGap = 16;
constexpr double kScreenReserve = 160;
constexpr double kUsableWidthWithoutMonitor = 1760;
const std::string kLabelPrefix = "sticky-";

// Labels whose build has started but not finished yet, per application. The
// framework only knows a label once its window is built, so this is what
// keeps two requests for one task (from any thread) to one note.
class PendingBuilds {
 public:
  static PendingBuilds& instance() {
    static auto* pending = new PendingBuilds;  // never destroyed: other threads may outlive statics
    return *pending;
  }
  bool claim(const platform::App* app, const std::string& label) {
    std::lock_guard lock(mutex_);
    return labels_.emplace(app, label).second;
  }
  void release(const platform::App* app, const std::string& label) {
    std::lock_guard lock(mutex_);
    labels_.erase({app, label});
  }

 private:
  std::mutex mutex_;
  std::set<std::pair<const platform::App*, std::string>> labels_;
};

// Holds a claimed label until the build ends.
class BuildClaim {
 public:
  BuildClaim(const platform::App* app, std::string label) : app_(app), label_(std::move(label)) {}
  BuildClaim(const BuildClaim&) = delete;
  BuildClaim& operator=(const BuildClaim&) = delete;
  ~BuildClaim() { PendingBuilds::instance().release(app_, label_); }

 private:
  const platform::App* app_;
  std::string label_;
};

bool readable(const std::optional<platform::Monitor>& monitor) {
  return monitor && std::isfinite(monitor->width) && monitor->width > 0 && std::isfinite(monitor->scale_factor) &&
         monitor->scale_factor > 0;
}

double scale_of(const platform::WindowPtr& window) {
  if (!window) return 1.0;
  auto scale = window->scale_factor();
  if (!scale.ok() || !std::isfinite(scale.value()) || scale.value() <= 0) return 1.0;
  return scale.value();
}

}  // namespace

std::string sticky_label(const std::string& task_id) { return kLabelPrefix + task_id; }

std::string sticky_url(const std::string& task_id) { return "index.html#/sticky?taskId=" + task_id; }

double sticky_usable_width(const std::optional<platform::Monitor>& monitor) {
  if (!readable(monitor)) return kUsableWidthWithoutMonitor;
  return monitor->width / monitor->scale_factor - kScreenReserve;
}

StickyGeometry place_sticky_window(const StickyWindowArgs& args, const std::optional<platform::Monitor>& monitor,
                                   std::size_t open_notes) {
  // The page's numbers are range-checked before anything is computed from
  // them; one out of range counts as not given.
  auto position = [](const std::optional<double>& v) {
    return v && platform::window_pixels(*v) ? v : std::nullopt;
  };
  auto size = [](const std::optional<double>& v) {
    return v && platform::window_pixels(*v) && *v > 0 ? v : std::nullopt;
  };
  const std::optional<double> x = position(args.x), y = position(args.y);
  StickyGeometry g;
  g.width = size(args.width).value_or(kStickyDefaultWidth);
  g.height = size(args.height).value_or(kStickyDefaultHeight);
  if (x && y) {
    g.x = *x;
    g.y = *y;
    return g;
  }
  double columns = std::floor(sticky_usable_width(monitor) / (g.width + kGap));
  if (!(columns >= 1)) columns = 1;  // also catches NaN
  // More columns than notes: every note stays in the first row.
  const auto n = static_cast<double>(open_notes);
  double column = n;
  double row = 0;
  if (columns <= n) {
    row = std::floor(n / columns);
    column = n - row * columns;
  }
  g.x = kGridOrigin + (g.width + kGap) * column;
  g.y = kGridOrigin + (g.height + kGap) * row;
  return g;
}

void create_sticky_window(platform::App& app, const StickyWindowArgs& args) {
  log_info(app, "create_sticky_window START task_id=" + args.task_id);
  const std::string label = sticky_label(args.task_id);
  // Claim first, then look: a build registers its window before it drops
  // its claim, so a note that was finishing its build is seen here.
  if (!PendingBuilds::instance().claim(&app, label)) {
    log_info(app, "sticky window already exists: " + label);
    return;
  }
  BuildClaim claim(&app, label);
  if (app.get_window(label) != nullptr) {
    log_info(app, "sticky window already exists: " + label);
    return;
  }

  std::size_t open_notes = 0;
  for (const auto& existing : app.window_labels()) {
    if (existing.size() >= kLabelPrefix.size() && existing.compare(0, kLabelPrefix.size(), kLabelPrefix) == 0) {
      ++open_notes;
    }
  }
  const std::optional<platform::Monitor> monitor = app.primary_monitor();
  const StickyGeometry g = place_sticky_window(args, monitor, open_notes);

  // Built right here: on the UI thread the framework builds without a hop,
  // so the note's page starts loading before the command answers.
  const StickyBuildRequest request{label, sticky_url(args.task_id), args.task_id, g.width, g.height, g.x, g.y};
  build_sticky_window(app, request);
}

void build_sticky_window(platform::App& app, const StickyBuildRequest& request) {
  platform::WindowConfig config;
  config.label = request.label;
  config.url = request.url;
  config.title = "Quillet Sticky";
  config.width = request.width;
  config.height = request.height;
  config.min_size = {200, 150};
  config.max_size = {600, 500};
  config.position = {request.x, request.y};
  config.skip_taskbar = true;
  config.resizable = true;
  config.decorations = false;
  config.always_on_top = true;

  // A task id outside the label alphabet never yields a window.
  auto built = platform::is_valid_label(request.label)
                   ? app.build_window(config)
                   : platform::Result<platform::WindowPtr>(
                         platform::Error{"invalid window label \"" + request.label +
                                         "\": only letters, digits, '-', '/', ':' and '_' are allowed"});
  if (!built.ok()) {
    write_debug_log(app, "ERROR", "create_sticky_window build failed: " + built.error().message);
  } else {
    log_info(app, "sticky window built successfully: " + request.label);
    const platform::WindowPtr& window = built.value();
    std::weak_ptr<platform::Window> weak = window;
    platform::App* app_ptr = &app;
    window->on_event([app_ptr, task_id = request.task_id, weak](const platform::WindowEvent& event) {
      handle_sticky_window_event(*app_ptr, task_id, weak.lock(), event);
    });
  }
  log_info(app, "create_sticky_window END");
}

void handle_sticky_window_event(platform::App& app, const std::string& task_id, const platform::WindowPtr& window,
                                const platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::Resized: {
      const double scale = scale_of(window);
      (void)app.emit(
          "sticky:resized",
          platform::Json{{"taskId", task_id}, {"width", event.width / scale}, {"height", event.height / scale}});
      break;
    }
    case Kind::Moved: {
      const double scale = scale_of(window);
      (void)app.emit("sticky:moved",
                     platform::Json{{"taskId", task_id}, {"x", event.x / scale}, {"y", event.y / scale}});
      break;
    }
    case Kind::CloseRequested:
      (void)app.emit("sticky:closed", platform::Json(task_id));
      break;
    case Kind::Focused:
      (void)app.emit("sticky:focus", platform::Json(event.focused));
      break;
    default:
      break;
  }
}

}  // namespace native
