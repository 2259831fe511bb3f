/*
 * Keeps windows, events, tasks and failures in memory so that unit tests can drive application
 * code without a real desktop. Window operations pass through one recording step that notes the
 * call and decides whether it fails; only a successful call changes the window's state. FakeApp
 * owns the windows by label and queues tasks and timers, which run only when the test asks. Each
 * object guards its state with its own non-recursive mutex, so handlers, tasks and callbacks run
 * after the lock is released and may call back in. Where both locks are needed, the app's is taken
 * before the window's.
 */
#include "fakes/fake_platform.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

namespace fakes {

using platform::Error;
using platform::Json;
using platform::Ok;
using platform::Result;
using platform::Status;

// ---------------------------------------------------------------- FakeWindow

FakeWindow::FakeWindow(FakeApp* app, platform::WindowConfig config)
    : app_(app), config_(std::move(config)), visible_(config_.visible), always_on_top_(config_.always_on_top) {}

std::string FakeWindow::label() const {
  std::lock_guard lock(mutex_);
  return config_.label;
}

// Changes only the window's own copy of the label; relabel_window moves the map entry in the same
// step so that the two agree.
void FakeWindow::set_label(const std::string& label) {
  std::lock_guard lock(mutex_);
  config_.label = label;
}

// The geometry is taken over only when the call succeeds. Numbers use the default stream format,
// so 10, 20, 800.5 and 600 are recorded as "place:10,20,800.5,600".
Status FakeWindow::place(double x, double y, double width, double height) {
  std::ostringstream entry;
  entry << "place:" << x << "," << y << "," << width << "," << height;
  auto s = record(entry.str(), "place");
  if (!s.ok()) return s;
  std::lock_guard lock(mutex_);
  config_.position = {x, y};
  config_.width = width;
  config_.height = height;
  return s;
}

// Calls done exactly once, before returning. The script is kept even when the operation fails, so
// scripts() shows attempts too.
void FakeWindow::run_script(const std::string& script, std::function<void(platform::Result<platform::Json>)> done) {
  auto s = record("run_script", "run_script");
  std::function<platform::Result<platform::Json>(const std::string&)> answerer;
  {
    std::lock_guard lock(mutex_);
    scripts_.push_back(script);
    // Copied under the lock and called outside it, so the answerer may use this window without a
    // deadlock.
    answerer = script_answerer_;
  }
  if (!s.ok()) return done(s.error());
  done(answerer ? answerer(script) : platform::Result<platform::Json>(platform::Json(nullptr)));
}

void FakeWindow::answer_scripts(std::function<platform::Result<platform::Json>(const std::string&)> answerer) {
  std::lock_guard lock(mutex_);
  script_answerer_ = std::move(answerer);
}

std::vector<std::string> FakeWindow::scripts() const {
  std::lock_guard lock(mutex_);
  return scripts_;
}

// The entry is added before the checks, so operations() also lists calls that failed. A gone
// window reports that first, ahead of any failure set by the test. The lock is released on return,
// so callers lock again to change state.
Status FakeWindow::record(const std::string& entry, const std::string& operation) {
  std::lock_guard lock(mutex_);
  operations_.push_back(entry);
  if (gone_) return Error{"window not found: " + config_.label};
  if (auto it = failures_.find(operation); it != failures_.end()) return Error{it->second};
  return Ok();
}

// set_visible takes the lock itself, which works only because record has already released it. A
// failed call leaves the visibility as it was.
Status FakeWindow::show() {
  auto s = record("show", "show");
  if (s.ok()) set_visible(true);
  return s;
}

Status FakeWindow::hide() {
  auto s = record("hide", "hide");
  if (s.ok()) set_visible(false);
  return s;
}

Status FakeWindow::set_focus() { return record("set_focus", "set_focus"); }

Status FakeWindow::minimize() {
  auto s = record("minimize", "minimize");
  if (s.ok()) {
    std::lock_guard lock(mutex_);
    minimized_ = true;
  }
  return s;
}

Status FakeWindow::unminimize() {
  auto s = record("unminimize", "unminimize");
  if (s.ok()) {
    std::lock_guard lock(mutex_);
    minimized_ = false;
  }
  return s;
}

Status FakeWindow::maximize() {
  auto s = record("maximize", "maximize");
  if (s.ok()) set_maximized(true);
  return s;
}

Status FakeWindow::unmaximize() {
  auto s = record("unmaximize", "unmaximize");
  if (s.ok()) set_maximized(false);
  return s;
}

// The query counts as an operation: it is recorded and can be made to fail. Tests that only want
// the state use maximized(), which leaves no trace.
Result<bool> FakeWindow::is_maximized() {
  auto s = record("is_maximized", "is_maximized");
  if (!s.ok()) return s.error();
  return maximized();
}

Result<bool> FakeWindow::is_visible() {
  auto s = record("is_visible", "is_visible");
  if (!s.ok()) return s.error();
  return visible();
}

// The entry carries the argument, but failures are looked up by the bare name, so one
// fail("set_always_on_top") covers both values.
Status FakeWindow::set_always_on_top(bool on_top) {
  auto s = record(std::string("set_always_on_top:") + (on_top ? "true" : "false"), "set_always_on_top");
  if (s.ok()) {
    std::lock_guard lock(mutex_);
    always_on_top_ = on_top;
  }
  return s;
}

Result<double> FakeWindow::scale_factor() {
  auto s = record("scale_factor", "scale_factor");
  if (!s.ok()) return s.error();
  std::lock_guard lock(mutex_);
  return scale_;
}

// The handler sees CloseRequested while the window is still in the app, and nothing it does is
// read as a refusal. Removal, with its Destroyed event, comes after. If the operation fails, no
// event is fired and the window stays.
Status FakeWindow::close() {
  auto s = record("close", "close");
  if (!s.ok()) return s;
  fire(platform::WindowEvent{platform::WindowEvent::Kind::CloseRequested});
  app_->window_closed(config_.label);
  return Ok();
}

// There is one handler; attaching another replaces it.
void FakeWindow::on_event(std::function<void(const platform::WindowEvent&)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::vector<std::string> FakeWindow::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

void FakeWindow::clear_operations() {
  std::lock_guard lock(mutex_);
  operations_.clear();
}

// The failure stays for the window's lifetime; a second call for the same operation replaces the
// message.
void FakeWindow::fail(const std::string& operation, const std::string& message) {
  std::lock_guard lock(mutex_);
  failures_[operation] = message;
}

// Sets the state directly, without recording an operation, so a test can prepare a window and keep
// its log empty.
void FakeWindow::set_visible(bool visible) {
  std::lock_guard lock(mutex_);
  visible_ = visible;
}

bool FakeWindow::visible() const {
  std::lock_guard lock(mutex_);
  return visible_;
}

void FakeWindow::set_maximized(bool maximized) {
  std::lock_guard lock(mutex_);
  maximized_ = maximized;
}

bool FakeWindow::maximized() const {
  std::lock_guard lock(mutex_);
  return maximized_;
}

bool FakeWindow::minimized() const {
  std::lock_guard lock(mutex_);
  return minimized_;
}

bool FakeWindow::always_on_top() const {
  std::lock_guard lock(mutex_);
  return always_on_top_;
}

void FakeWindow::set_scale_factor(double scale) {
  std::lock_guard lock(mutex_);
  scale_ = scale;
}

bool FakeWindow::has_handler() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(handler_);
}

// Works on a copy, so a handler that replaces itself through on_event is not destroyed while it
// runs.
void FakeWindow::fire(const platform::WindowEvent& event) {
  std::function<void(const platform::WindowEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler) handler(event);  // outside the lock: handlers call back into the window
}

bool FakeWindow::gone() const {
  std::lock_guard lock(mutex_);
  return gone_;
}

// From here on record answers "window not found" for every operation, while the window object
// lives as long as someone holds a pointer to it.
void FakeWindow::mark_gone() {
  std::lock_guard lock(mutex_);
  gone_ = true;
  visible_ = false;
}

// ------------------------------------------------------------ FakeInvocation

FakeInvocation::FakeInvocation(std::string command, Json args, std::string window_label)
    : command_(std::move(command)), args_(std::move(args)), window_label_(std::move(window_label)) {}

std::shared_ptr<FakeInvocation> FakeInvocation::make(std::string command, Json args, std::string window_label) {
  return std::make_shared<FakeInvocation>(std::move(command), std::move(args), std::move(window_label));
}

// A second answer is not refused, only counted, so a test can detect a call answered twice. After
// both resolve and reject, both values are set.
void FakeInvocation::resolve(Json value) {
  std::lock_guard lock(mutex_);
  ++answers_;
  resolved_ = std::move(value);
}

void FakeInvocation::reject(std::string message) {
  std::lock_guard lock(mutex_);
  ++answers_;
  rejected_ = std::move(message);
}

int FakeInvocation::answers() const {
  std::lock_guard lock(mutex_);
  return answers_;
}

std::optional<Json> FakeInvocation::resolved() const {
  std::lock_guard lock(mutex_);
  return resolved_;
}

std::optional<std::string> FakeInvocation::rejected() const {
  std::lock_guard lock(mutex_);
  return rejected_;
}

// ------------------------------------------------------- FakeShortcutService

bool same_shortcut(const platform::Shortcut& a, const platform::Shortcut& b) {
  return a.ctrl == b.ctrl && a.shift == b.shift && a.alt == b.alt && a.super == b.super && a.key == b.key;
}

// Failures are searched in the order they were added, and a refused shortcut is not listed in
// registered(). Registering the same shortcut twice succeeds and lists it twice.
Status FakeShortcutService::register_shortcut(const platform::Shortcut& shortcut) {
  std::lock_guard lock(mutex_);
  for (const auto& [failing, message] : failures_) {
    if (same_shortcut(failing, shortcut)) return Error{message};
  }
  registered_.push_back(shortcut);
  return Ok();
}

// Appends without replacing: when the same shortcut is given twice, the first message wins, unlike
// in FakeWindow::fail.
void FakeShortcutService::fail(const platform::Shortcut& shortcut, const std::string& message) {
  std::lock_guard lock(mutex_);
  failures_.emplace_back(shortcut, message);
}

std::vector<platform::Shortcut> FakeShortcutService::registered() const {
  std::lock_guard lock(mutex_);
  return registered_;
}

// ------------------------------------------------------------------- FakeApp

FakeApp::FakeApp() {
  context_.product_name = "岚笺 Quillet";
  context_.version = "0.2.0";
  context_.identifier = "com.quillet.app";
  context_.main_window.label = "main";
  context_.main_window.url = "index.html";
  monitor_ = platform::Monitor{1920, 1080, 1.0};
  // mkdtemp needs a writable buffer ending in XXXXXX and puts the real name into it, so pattern
  // holds the created folder afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "quillet-fake-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Only the parent exists at this point; this subfolder is named but not created.
  data_folder_ = std::filesystem::path(pattern) / "com.quillet.app";
}

FakeApp::~FakeApp() {
  std::error_code ignored;
  // The parent is the folder mkdtemp made, so nothing is left behind. The error_code overload
  // keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(data_folder_.parent_path(), ignored);
}

platform::WindowPtr FakeApp::get_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  // Counts misses as well; window() reads the same map without counting, so a test's own look-ups
  // do not disturb the number.
  ++lookups_[label];
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::vector<std::string> FakeApp::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  // The map is sorted, so labels come in alphabetical order and not in order of creation.
  for (const auto& [label, window] : windows_) labels.push_back(label);
  return labels;
}

Status FakeApp::emit(const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  if (emit_failure_) return Error{*emit_failure_};
  // The empty target marks a broadcast. Events are only recorded, not passed to window handlers,
  // and a failed emit leaves no record.
  emitted_.push_back({"", event, payload});
  return Ok();
}

Status FakeApp::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  std::lock_guard lock(mutex_);
  if (emit_failure_) return Error{*emit_failure_};
  emitted_.push_back({label, event, payload});
  return Ok();
}

std::optional<platform::Monitor> FakeApp::primary_monitor() {
  std::lock_guard lock(mutex_);
  return monitor_;
}

Result<std::filesystem::path> FakeApp::data_dir() {
  std::lock_guard lock(mutex_);
  if (data_dir_failure_) return Error{*data_dir_failure_};
  return data_folder_;
}

void FakeApp::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
}

// Nothing waits: the delay is only noted. Timers run in the order they were queued, so one of 500
// ms queued before one of 10 ms runs first.
void FakeApp::later(int delay_ms, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  delays_.push_back(delay_ms);
  timers_.push_back(std::move(task));
}

// The timer is taken off the queue and the lock released before it runs, so it may queue another
// one.
bool FakeApp::run_next_timer() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (timers_.empty()) return false;
    task = std::move(timers_.front());
    timers_.pop_front();
  }
  task();
  return true;
}

// Keeps every delay ever asked for; running a timer does not remove its entry.
std::vector<int> FakeApp::delays() const {
  std::lock_guard lock(mutex_);
  return delays_;
}

// All checks come before the first change, so a refused call leaves the map intact. Renaming a
// window to its present label fails with "already exists", since the label is still taken.
Status FakeApp::relabel_window(const std::string& from, const std::string& to) {
  std::lock_guard lock(mutex_);
  if (!platform::is_valid_label(to)) return Error{"invalid window label: " + to};
  auto it = windows_.find(from);
  if (it == windows_.end()) return Error{"window `" + from + "` not found"};
  if (windows_.count(to) != 0) return Error{"a window with label `" + to + "` already exists"};
  auto window = it->second;
  windows_.erase(it);
  window->set_label(to);
  windows_[to] = window;
  return Ok();
}

Result<platform::WindowPtr> FakeApp::build_window(const platform::WindowConfig& config) {
  std::lock_guard lock(mutex_);
  // Recorded ahead of all checks. A failure set by the test then wins over an invalid label, bad
  // geometry or a duplicate, in that order.
  build_requests_.push_back(config);
  if (build_failure_) return Error{*build_failure_};
  if (!platform::is_valid_label(config.label)) return Error{"invalid window label: " + config.label};
  if (auto geometry = platform::check_window_geometry(config); !geometry) return geometry.error();
  if (windows_.count(config.label) != 0) return Error{"a window with label `" + config.label + "` already exists"};
  auto window = std::make_shared<FakeWindow>(this, config);
  windows_[config.label] = window;
  return platform::WindowPtr(window);
}

Status FakeApp::create_tray(platform::TrayConfig config) {
  std::lock_guard lock(mutex_);
  if (tray_failure_) return Error{*tray_failure_};
  tray_ = std::move(config);
  return Ok();
}

// Repeated calls return the same service, with its registrations and failures kept, but the newest
// handler replaces the one before.
Result<std::shared_ptr<platform::ShortcutService>> FakeApp::add_shortcut_service(platform::ShortcutHandler handler) {
  std::lock_guard lock(mutex_);
  if (shortcut_service_failure_) return Error{*shortcut_service_failure_};
  if (!shortcut_service_) shortcut_service_ = std::make_shared<FakeShortcutService>();
  shortcut_handler_ = std::move(handler);
  return std::shared_ptr<platform::ShortcutService>(shortcut_service_);
}

void FakeApp::notify(const std::string& title, const std::string& body, std::function<void(Status)> done) {
  Status outcome = Ok();
  {
    std::lock_guard lock(mutex_);
    if (notify_failure_) {
      outcome = Error{*notify_failure_};
    } else {
      notifications_.emplace_back(title, body);
    }
  }
  // Called once on success and on failure, outside the lock, so the callback may use the app
  // again.
  done(outcome);
}

// Records the status and returns, so the code after the call still runs; the last status wins.
void FakeApp::exit(int status) {
  std::lock_guard lock(mutex_);
  exit_status_ = status;
}

void FakeApp::set_primary_monitor(std::optional<platform::Monitor> monitor) {
  std::lock_guard lock(mutex_);
  monitor_ = monitor;
}

void FakeApp::fail_data_dir(const std::string& message) {
  std::lock_guard lock(mutex_);
  data_dir_failure_ = message;
}

// Skips the checks of build_window, is not listed in build_requests(), and replaces a window that
// already has this label. The config is copied into the window because its label is still needed
// as the key.
std::shared_ptr<FakeWindow> FakeApp::add_window(platform::WindowConfig config) {
  auto window = std::make_shared<FakeWindow>(this, config);
  std::lock_guard lock(mutex_);
  windows_[config.label] = window;
  return window;
}

std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label) {
  // The label "main" starts from the context's main window settings, including changes made
  // through mutable_context(); other labels start from defaults.
  platform::WindowConfig config = label == "main" ? context_.main_window : platform::WindowConfig{};
  config.label = label;
  return add_window(std::move(config));
}

void FakeApp::fail_builds(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  build_failure_ = std::move(message);
}

void FakeApp::fail_emits(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  emit_failure_ = std::move(message);
}

void FakeApp::fail_tray(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  tray_failure_ = std::move(message);
}

void FakeApp::fail_shortcut_service(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  shortcut_service_failure_ = std::move(message);
}

void FakeApp::fail_notify(std::optional<std::string> message) {
  std::lock_guard lock(mutex_);
  notify_failure_ = std::move(message);
}

// Turning this off affects later closes only; those already waiting still need finish_closes().
void FakeApp::defer_closes(bool deferred) {
  std::lock_guard lock(mutex_);
  defer_closes_ = deferred;
}

void FakeApp::finish_closes() {
  std::vector<std::string> closing;
  {
    std::lock_guard lock(mutex_);
    // Takes the whole list first. A handler that closes another window during the loop adds to the
    // emptied list, which waits for the next call, and does not disturb this iteration.
    closing.swap(closing_);
  }
  for (const auto& label : closing) remove_window(label);
}

// While closes are deferred, the window can still be found and still accepts operations.
void FakeApp::window_closed(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    if (defer_closes_) {
      closing_.push_back(label);
      return;
    }
  }
  remove_window(label);
}

void FakeApp::remove_window(const std::string& label) {
  std::shared_ptr<FakeWindow> window;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    // A label closed twice while deferred is in the list twice; the second removal ends here.
    if (it == windows_.end()) return;
    window = it->second;
    windows_.erase(it);
  }
  // The window is out of the map and marked gone before Destroyed is fired, so its handler already
  // finds it missing. Both steps run without the app's lock, so the handler may call the app.
  window->mark_gone();
  window->fire(platform::WindowEvent{platform::WindowEvent::Kind::Destroyed});
}

std::shared_ptr<FakeWindow> FakeApp::window(const std::string& label) {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

std::size_t FakeApp::lookups(const std::string& label) const {
  std::lock_guard lock(mutex_);
  // Uses find because operator[] would add an entry, which a const method cannot do.
  auto it = lookups_.find(label);
  return it == lookups_.end() ? 0 : it->second;
}

std::vector<platform::WindowConfig> FakeApp::build_requests() const {
  std::lock_guard lock(mutex_);
  return build_requests_;
}

std::vector<FakeApp::Emitted> FakeApp::emitted() const {
  std::lock_guard lock(mutex_);
  return emitted_;
}

std::vector<std::string> FakeApp::emitted_names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& e : emitted_) names.push_back(e.event);
  return names;
}

void FakeApp::clear_emitted() {
  std::lock_guard lock(mutex_);
  emitted_.clear();
}

std::optional<platform::TrayConfig> FakeApp::tray() const {
  std::lock_guard lock(mutex_);
  return tray_;
}

// Null until add_shortcut_service has succeeded once.
std::shared_ptr<FakeShortcutService> FakeApp::shortcut_service() const {
  std::lock_guard lock(mutex_);
  return shortcut_service_;
}

platform::ShortcutHandler FakeApp::shortcut_handler() const {
  std::lock_guard lock(mutex_);
  return shortcut_handler_;
}

std::vector<std::pair<std::string, std::string>> FakeApp::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::optional<int> FakeApp::exit_status() const {
  std::lock_guard lock(mutex_);
  return exit_status_;
}

// Reads the debug log from the data folder; a missing file gives an empty list. "[17] [INFO]
// started" becomes "INFO started". A line without that prefix is joined to the entry before it, or
// becomes an entry itself when it is the first.
std::vector<std::string> FakeApp::log() const {
  std::ifstream in(data_folder_ / "quillet-debug.log", std::ios::binary);
  std::vector<std::string> entries;
  if (!in) return entries;
  static const std::regex kLine(R"(^\[\d+\] \[([^\]]*)\] (.*)$)");
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, kLine)) {
      entries.push_back(m[1].str() + " " + m[2].str());
    } else if (!entries.empty()) {
      entries.back() += "\n" + line;
    } else {
      entries.push_back(line);
    }
  }
  return entries;
}

std::size_t FakeApp::pending_tasks() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

// The task runs after the lock is released, so it may call spawn; the new task goes to the end of
// the queue.
bool FakeApp::run_next_task() {
  std::function<void()> task;
  {
    std::lock_guard lock(mutex_);
    if (tasks_.empty()) return false;
    task = std::move(tasks_.front());
    tasks_.pop_front();
  }
  task();
  return true;
}

// Leaves timers alone, and does not return while each task keeps queuing another.
std::size_t FakeApp::run_all_tasks() {
  std::size_t ran = 0;
  while (run_next_task()) ++ran;
  return ran;
}

}  // namespace fakes
