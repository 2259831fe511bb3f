#include "native/sticky_window.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <map>
#include <utility>

#include "native/debug_log.h"

namespace native {
namespace {

constexpr double kGridOrigin = 80;
constexpr double kGap = 16;
constexpr double kScreenReserve = 160;
constexpr double kUsableWidthWithoutMonitor = 1760;
const std::string kLabelPrefix = "sticky-";
// The prepared note: hidden, its page loaded, waiting for a task.
const std::string kSpareTask = "spare";
const std::string kSpareLabel = kLabelPrefix + kSpareTask;
// A new prepared note is built once no note has been asked for during this
// long, so its load competes with no note being opened.
constexpr int kRespareDelayMs = 400;
// How many times at most the prepared note waits for notes still loading.
constexpr int kSpareWaits = 25;

// Counts note requests: a prepared note scheduled before the latest request
// is left to the schedule that request made.
std::atomic<std::uint64_t> note_requests{0};

// Labels whose build has started but not finished yet, per application. The
// framework only knows a label once its window is built, so this is what
// keeps two requests for one task (from any thread) to one note. Each claim
// has its own token: a note closed during its build loses its claim, and
// the build that held it can tell.
class PendingBuilds {
 public:
  static PendingBuilds& instance() {
    static auto* pending = new PendingBuilds;  // never destroyed: other threads may outlive statics
    return *pending;
  }
  // The claim's token, or nothing when the label is claimed already.
  std::optional<std::uint64_t> claim(const platform::App* app, const std::string& label) {
    std::lock_guard lock(mutex_);
    auto [it, fresh] = labels_.emplace(std::make_pair(app, label), next_token_ + 1);
    if (!fresh) return std::nullopt;
    return ++next_token_;
  }
  void release(const platform::App* app, const std::string& label, std::uint64_t token) {
    std::lock_guard lock(mutex_);
    auto it = labels_.find({app, label});
    if (it != labels_.end() && it->second == token) labels_.erase(it);
  }
  bool held(const platform::App* app, const std::string& label, std::uint64_t token) {
    std::lock_guard lock(mutex_);
    auto it = labels_.find({app, label});
    return it != labels_.end() && it->second == token;
  }
  // Drops whatever claim the label has.
  void forget(const platform::App* app, const std::string& label) {
    std::lock_guard lock(mutex_);
    labels_.erase({app, label});
  }

 private:
  std::mutex mutex_;
  std::uint64_t next_token_ = 0;
  std::map<std::pair<const platform::App*, std::string>, std::uint64_t> labels_;
};

// Holds a claimed label until the build ends.
class BuildClaim {
 public:
  BuildClaim(const platform::App* app, std::string label, std::uint64_t token)
      : app_(app), label_(std::move(label)), token_(token) {}
  BuildClaim(const BuildClaim&) = delete;
  BuildClaim& operator=(const BuildClaim&) = delete;
  ~BuildClaim() { PendingBuilds::instance().release(app_, label_, token_); }
  // False once the note was closed meanwhile.
  bool held() const { return PendingBuilds::instance().held(app_, label_, token_); }

 private:
  const platform::App* app_;
  std::string label_;
  std::uint64_t token_;
};

// Notes being closed, per application, with the request that asked for the
// task again meanwhile: it is carried out once the closing window has gone.
class ClosingNotes {
 public:
  static ClosingNotes& instance() {
    static auto* closing = new ClosingNotes;  // never destroyed, as above
    return *closing;
  }
  void add(const platform::App* app, const std::string& label) {
    std::lock_guard lock(mutex_);
    notes_.try_emplace({app, label});
  }
  // Keeps `args` for when the note has gone; false when it is not closing.
  bool reopen_later(const platform::App* app, const std::string& label, const StickyWindowArgs& args) {
    std::lock_guard lock(mutex_);
    auto it = notes_.find({app, label});
    if (it == notes_.end()) return false;
    it->second = args;
    return true;
  }
  bool reopening(const platform::App* app, const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = notes_.find({app, label});
    return it != notes_.end() && it->second.has_value();
  }
  // The note has gone: the request to carry out, if any.
  std::optional<StickyWindowArgs> gone(const platform::App* app, const std::string& label) {
    std::lock_guard lock(mutex_);
    auto it = notes_.find({app, label});
    if (it == notes_.end()) return std::nullopt;
    std::optional<StickyWindowArgs> args = std::move(it->second);
    notes_.erase(it);
    return args;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<const platform::App*, std::string>, std::optional<StickyWindowArgs>> notes_;
};

// How often, and how many times at most, a closing note is looked for.
constexpr int kClosePollMs = 10;
constexpr int kClosePolls = 500;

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

platform::WindowPtr note_window(platform::App& app, const std::string& task_id) {
  return task_id == kSpareTask ? nullptr : app.get_window(sticky_label(task_id));
}

namespace {

platform::WindowConfig note_config(const std::string& label, const std::string& url, const StickyGeometry& g) {
  platform::WindowConfig config;
  config.label = label;
  config.url = url;
  config.title = "Quillet Sticky";
  config.width = g.width;
  config.height = g.height;
  config.min_size = {200, 150};
  config.max_size = {600, 500};
  config.position = {g.x, g.y};
  config.skip_taskbar = true;
  config.resizable = true;
  config.decorations = false;
  config.always_on_top = true;
  // A note is a little text: drawn without GPU compositing it needs a few
  // MB instead of tens.
  config.accelerated = false;
  // Built hidden, a note is drawn off screen, so that showing it later puts
  // an already drawn page on screen.
  config.draw_while_hidden = true;
  return config;
}

// A note whose page has not shown it by then is shown as it is.
constexpr int kShowFallbackMs = 3000;

void show_note_later(platform::App& app, const platform::WindowPtr& window) {
  std::weak_ptr<platform::Window> weak = window;
  app.later(kShowFallbackMs, [weak] {
    platform::WindowPtr note = weak.lock();
    if (!note) return;
    auto visible = note->is_visible();
    if (!visible.ok() || visible.value()) return;
    (void)note->show();
    (void)note->set_focus();
  });
}

void attach_note_events(platform::App& app, const std::string& task_id, const platform::WindowPtr& window) {
  std::weak_ptr<platform::Window> weak = window;
  platform::App* app_ptr = &app;
  window->on_event([app_ptr, task_id, weak](const platform::WindowEvent& event) {
    handle_sticky_window_event(*app_ptr, task_id, weak.lock(), event);
  });
}

// A prepared note whose page is still loading is waited for, a little at
// most: a window of its own would cost the note far more than the rest of
// that load, unless that load has far to go.
constexpr int kSpareRetryMs = 16;
constexpr int kSpareTries = 40;
constexpr auto kSpareWait = std::chrono::milliseconds(600);

struct SpareWait {
  int tries_left = kSpareTries;
  std::chrono::steady_clock::time_point until = std::chrono::steady_clock::now() + kSpareWait;
  bool over() const { return tries_left <= 0 || std::chrono::steady_clock::now() >= until; }
};

// Its page answers true once it has taken the task, false when it will not,
// and null while it cannot yet.
void hand_over(platform::App& app, const platform::WindowPtr& spare, const StickyBuildRequest& request,
               const std::shared_ptr<BuildClaim>& claim, const std::shared_ptr<BuildClaim>& spare_claim,
               SpareWait wait) {
  const std::string script = "window.__quilletTakeNote ? window.__quilletTakeNote(" +
                             platform::Json(request.task_id).dump() + ") === true : null";
  spare->run_script(script, [&app, spare, request, claim, spare_claim, wait](platform::Result<platform::Json> taken) {
    if (taken.ok() && taken.value() == true) {
      (void)spare->place(request.x, request.y, request.width, request.height);
      (void)spare->show();
      (void)spare->set_focus();
      attach_note_events(app, request.task_id, spare);
      log_info(app, "sticky window built successfully: " + log_field(request.label) + " (prepared)");
      log_info(app, "create_sticky_window END");
      return;
    }
    const bool loading = !taken.ok() || taken.value().is_null();
    if (loading && !wait.over() && claim->held()) {
      app.later(kSpareRetryMs, [&app, spare, request, claim, spare_claim, wait] {
        SpareWait next = wait;
        --next.tries_left;
        hand_over(app, spare, request, claim, spare_claim, next);
      });
      return;
    }
    // It keeps waiting for a task, and this note gets a window of its own,
    // unless the note was closed meanwhile.
    (void)app.relabel_window(request.label, kSpareLabel);
    if (!claim->held()) {
      log_info(app, "create_sticky_window END");
      return;
    }
    build_sticky_window(app, request);
  });
}

// Hands the prepared note the task of `request`. False when there is none
// to take; otherwise the outcome comes later: the note shown, or (when its
// page does not take the task, or is not ready in time) a note built as usual.
bool take_spare_note(platform::App& app, const StickyBuildRequest& request, std::shared_ptr<BuildClaim> claim) {
  auto spare_token = PendingBuilds::instance().claim(&app, kSpareLabel);
  if (!spare_token) return false;
  auto spare_claim = std::make_shared<BuildClaim>(&app, kSpareLabel, *spare_token);
  platform::WindowPtr spare = app.get_window(kSpareLabel);
  if (!spare || !app.relabel_window(kSpareLabel, request.label)) return false;
  hand_over(app, spare, request, claim, spare_claim, SpareWait{});
  return true;
}

}  // namespace

void prepare_spare_note(platform::App& app) {
  auto token = PendingBuilds::instance().claim(&app, kSpareLabel);
  if (!token) return;
  BuildClaim claim(&app, kSpareLabel, *token);
  if (app.get_window(kSpareLabel) != nullptr || app.get_window("main") == nullptr) return;
  StickyGeometry g{kGridOrigin, kGridOrigin, kStickyDefaultWidth, kStickyDefaultHeight};
  platform::WindowConfig config = note_config(kSpareLabel, "index.html#/sticky?prepared=1", g);
  config.visible = false;
  config.focus = false;
  config.background = true;
  auto built = app.build_window(config);
  if (!built.ok()) write_debug_log(app, "ERROR", "prepared sticky window build failed: " + built.error().message);
}

namespace {

// Whether a note asked for has not been shown yet: its page is still loading.
bool note_loading(platform::App& app) {
  for (const auto& label : app.window_labels()) {
    if (label == kSpareLabel || label.compare(0, kLabelPrefix.size(), kLabelPrefix) != 0) continue;
    platform::WindowPtr note = app.get_window(label);
    auto visible = note ? note->is_visible() : platform::Result<bool>(true);
    if (visible.ok() && !visible.value()) return true;
  }
  return false;
}

void schedule_spare_note(platform::App& app, int delay_ms, int waits_left) {
  const std::uint64_t seen = note_requests.load();
  app.later(delay_ms, [&app, seen, delay_ms, waits_left] {
    if (note_requests.load() != seen) return;
    // Its page would load beside theirs, on the same threads.
    if (waits_left > 0 && note_loading(app)) return schedule_spare_note(app, delay_ms, waits_left - 1);
    prepare_spare_note(app);
  });
}

}  // namespace

void schedule_spare_note(platform::App& app, int delay_ms) { schedule_spare_note(app, delay_ms, kSpareWaits); }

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
  log_info(app, "create_sticky_window START task_id=" + log_field(args.task_id));
  if (args.task_id == kSpareTask) {
    write_debug_log(app, "ERROR", "create_sticky_window: reserved task id: " + args.task_id);
    return;
  }
  if (args.task_id.empty()) {
    // Refused like any id that cannot name a window.
    write_debug_log(app, "ERROR", "create_sticky_window build failed: invalid task id: empty");
    log_info(app, "create_sticky_window END");
    return;
  }
  const std::string label = sticky_label(args.task_id);
  // Asked for again while its note closes: opened once the note has gone.
  if (ClosingNotes::instance().reopen_later(&app, label, args)) {
    log_info(app, "sticky window closing, opened again once closed: " + log_field(label));
    return;
  }
  // Claim first, then look: a build registers its window before it drops
  // its claim, so a note that was finishing its build is seen here.
  auto token = PendingBuilds::instance().claim(&app, label);
  if (!token) {
    log_info(app, "sticky window already exists: " + log_field(label));
    return;
  }
  auto claim = std::make_shared<BuildClaim>(&app, label, *token);
  if (app.get_window(label) != nullptr) {
    log_info(app, "sticky window already exists: " + log_field(label));
    return;
  }

  std::size_t open_notes = 0;
  for (const auto& existing : app.window_labels()) {
    if (existing != kSpareLabel && existing.size() >= kLabelPrefix.size() &&
        existing.compare(0, kLabelPrefix.size(), kLabelPrefix) == 0) {
      ++open_notes;
    }
  }
  const std::optional<platform::Monitor> monitor = app.primary_monitor();
  const StickyGeometry g = place_sticky_window(args, monitor, open_notes);

  const StickyBuildRequest request{label, sticky_url(args.task_id), args.task_id, g.width, g.height, g.x, g.y};
  ++note_requests;
  schedule_spare_note(app, kRespareDelayMs);
  if (take_spare_note(app, request, claim)) return;
  // Built right here: on the UI thread the framework builds without a hop,
  // so the note's page starts loading before the command answers.
  build_sticky_window(app, request);
}

namespace {

void await_closed_note(platform::App& app, const std::string& label, int polls_left) {
  if (app.get_window(label) != nullptr && polls_left > 0) {
    app.later(kClosePollMs, [&app, label, polls_left] { await_closed_note(app, label, polls_left - 1); });
    return;
  }
  if (auto again = ClosingNotes::instance().gone(&app, label)) create_sticky_window(app, *again);
}

}  // namespace

void close_sticky_window(platform::App& app, const std::string& task_id) {
  platform::WindowPtr note = note_window(app, task_id);
  if (!note) return;
  const std::string label = sticky_label(task_id);
  // A hand-over still under way ends with the note: the next request for
  // the task claims the label afresh.
  PendingBuilds::instance().forget(&app, label);
  ClosingNotes::instance().add(&app, label);
  (void)note->close();
  await_closed_note(app, label, kClosePolls);
}

void build_sticky_window(platform::App& app, const StickyBuildRequest& request) {
  platform::WindowConfig config =
      note_config(request.label, request.url, StickyGeometry{request.x, request.y, request.width, request.height});
  // Shown by its page once the note is drawn: a window shown before its page
  // has loaded makes the drawing wait on the page, and the page waits on
  // this thread to be served.
  config.visible = false;

  // A task id outside the label alphabet never yields a window.
  auto built = platform::is_valid_label(request.label)
                   ? app.build_window(config)
                   : platform::Result<platform::WindowPtr>(
                         platform::Error{"invalid window label \"" + request.label +
                                         "\": only letters, digits, '-', '/', ':' and '_' are allowed"});
  if (!built.ok()) {
    write_debug_log(app, "ERROR", "create_sticky_window build failed: " + log_field(built.error().message));
  } else {
    log_info(app, "sticky window built successfully: " + log_field(request.label));
    attach_note_events(app, request.task_id, built.value());
    show_note_later(app, built.value());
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
      // Asked for again already: the pages keep the task pinned.
      if (!ClosingNotes::instance().reopening(&app, sticky_label(task_id)))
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
