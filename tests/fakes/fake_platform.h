// An in-memory fake of the framework layer for unit tests: windows by
// label, recorded events, a task pool that the test drives, and switches to
// make single operations fail.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace fakes {

class FakeApp;

class FakeWindow : public platform::Window {
 public:
  FakeWindow(FakeApp* app, platform::WindowConfig config);

  std::string label() const override;
  platform::Status show() override;
  platform::Status hide() override;
  platform::Status set_focus() override;
  platform::Status minimize() override;
  platform::Status unminimize() override;
  platform::Status maximize() override;
  platform::Status unmaximize() override;
  platform::Result<bool> is_maximized() override;
  platform::Result<bool> is_visible() override;
  platform::Status set_always_on_top(bool on_top) override;
  platform::Result<double> scale_factor() override;
  // Fires CloseRequested, then removes the window from the app (at once, or
  // at FakeApp::finish_closes() when closes are deferred).
  platform::Status close() override;
  void on_event(std::function<void(const platform::WindowEvent&)> handler) override;
  // Records "place:x,y,width,height" and takes the geometry into config().
  platform::Status place(double x, double y, double width, double height) override;
  // Records "run_script" and the script; answers at once through the
  // script answerer (null when none is set).
  void run_script(const std::string& script, std::function<void(platform::Result<platform::Json>)> done) override;
  void answer_scripts(std::function<platform::Result<platform::Json>(const std::string&)> answerer);
  std::vector<std::string> scripts() const;
  // Called by FakeApp::relabel_window.
  void set_label(const std::string& label);

  // The builder settings the window was made with.
  const platform::WindowConfig& config() const { return config_; }
  // Operations in call order: "show", "hide", "set_focus", "minimize",
  // "unminimize", "maximize", "unmaximize", "is_maximized", "is_visible",
  // "set_always_on_top:true|false", "scale_factor", "close".
  std::vector<std::string> operations() const;
  void clear_operations();
  // Makes `operation` (a name as above, without ":...") fail with `message`.
  void fail(const std::string& operation, const std::string& message = "fake window error");

  void set_visible(bool visible);
  bool visible() const;
  void set_maximized(bool maximized);
  bool maximized() const;
  bool minimized() const;
  bool always_on_top() const;
  void set_scale_factor(double scale);
  bool has_handler() const;
  // Delivers `event` to the attached handler, if any.
  void fire(const platform::WindowEvent& event);
  // Gone from the app: every operation fails from then on.
  bool gone() const;
  void mark_gone();

 private:
  platform::Status record(const std::string& entry, const std::string& operation);

  FakeApp* app_;
  platform::WindowConfig config_;
  mutable std::mutex mutex_;
  std::vector<std::string> operations_;
  std::map<std::string, std::string> failures_;
  bool visible_;
  bool maximized_ = false;
  bool minimized_ = false;
  bool always_on_top_;
  double scale_ = 1.0;
  bool gone_ = false;
  std::function<void(const platform::WindowEvent&)> handler_;
  std::function<platform::Result<platform::Json>(const std::string&)> script_answerer_;
  std::vector<std::string> scripts_;
};

class FakeInvocation : public platform::Invocation {
 public:
  FakeInvocation(std::string command, platform::Json args, std::string window_label = "main");
  static std::shared_ptr<FakeInvocation> make(std::string command, platform::Json args = platform::Json::object(),
                                              std::string window_label = "main");

  const std::string& command() const override { return command_; }
  const platform::Json& args() const override { return args_; }
  const std::string& window_label() const override { return window_label_; }
  void resolve(platform::Json value) override;
  void reject(std::string message) override;

  // How many times resolve/reject were called (exactly one answers a call).
  int answers() const;
  std::optional<platform::Json> resolved() const;
  std::optional<std::string> rejected() const;

 private:
  std::string command_;
  platform::Json args_;
  std::string window_label_;
  mutable std::mutex mutex_;
  int answers_ = 0;
  std::optional<platform::Json> resolved_;
  std::optional<std::string> rejected_;
};

class FakeShortcutService : public platform::ShortcutService {
 public:
  platform::Status register_shortcut(const platform::Shortcut& shortcut) override;
  // Registration of shortcuts with this key and modifiers fails with `message`.
  void fail(const platform::Shortcut& shortcut, const std::string& message);
  std::vector<platform::Shortcut> registered() const;

 private:
  mutable std::mutex mutex_;
  std::vector<platform::Shortcut> registered_;
  std::vector<std::pair<platform::Shortcut, std::string>> failures_;
};

bool same_shortcut(const platform::Shortcut& a, const platform::Shortcut& b);

class FakeApp : public platform::App {
 public:
  struct Emitted {
    std::string target;  // empty for a broadcast
    std::string event;
    platform::Json payload;
    bool operator==(const Emitted&) const = default;
  };

  // Monitor 1920 x 1080 at scale 1; data folder in a fresh temporary folder.
  FakeApp();
  ~FakeApp() override;

  const platform::Context& context() const override { return context_; }
  platform::WindowPtr get_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  platform::Status emit(const std::string& event, const platform::Json& payload) override;
  platform::Status emit_to(const std::string& label, const std::string& event, const platform::Json& payload) override;
  std::optional<platform::Monitor> primary_monitor() override;
  platform::Result<std::filesystem::path> data_dir() override;
  void spawn(std::function<void()> task) override;
  // Queued apart from the pool's tasks (run_next_timer); the delay is
  // recorded in delays().
  void later(int delay_ms, std::function<void()> task) override;
  platform::Result<platform::WindowPtr> build_window(const platform::WindowConfig& config) override;
  platform::Status relabel_window(const std::string& from, const std::string& to) override;
  platform::Status create_tray(platform::TrayConfig config) override;
  platform::Result<std::shared_ptr<platform::ShortcutService>> add_shortcut_service(
      platform::ShortcutHandler handler) override;
  void notify(const std::string& title, const std::string& body,
              std::function<void(platform::Status)> done) override;
  std::vector<std::string> launch_args() const override { return launch_args_; }
  void exit(int status) override;

  // --- set-up
  platform::Context& mutable_context() { return context_; }
  void set_launch_args(std::vector<std::string> args) { launch_args_ = std::move(args); }
  void set_primary_monitor(std::optional<platform::Monitor> monitor);
  void fail_data_dir(const std::string& message);
  // Adds a window directly, as the framework does for configured windows.
  std::shared_ptr<FakeWindow> add_window(platform::WindowConfig config);
  std::shared_ptr<FakeWindow> add_window(const std::string& label);
  // The next builds fail with `message` (until cleared with nullopt).
  void fail_builds(std::optional<std::string> message);
  void fail_emits(std::optional<std::string> message);
  void fail_tray(std::optional<std::string> message);
  void fail_shortcut_service(std::optional<std::string> message);
  void fail_notify(std::optional<std::string> message);
  // With deferred closes, a closed window stays until finish_closes().
  void defer_closes(bool deferred);
  void finish_closes();

  // --- observations
  std::shared_ptr<FakeWindow> window(const std::string& label);
  // How many times get_window(label) has been called.
  std::size_t lookups(const std::string& label) const;
  // Every build attempt, failed ones included, in order.
  std::vector<platform::WindowConfig> build_requests() const;
  std::vector<Emitted> emitted() const;
  std::vector<std::string> emitted_names() const;
  void clear_emitted();
  std::optional<platform::TrayConfig> tray() const;
  std::shared_ptr<FakeShortcutService> shortcut_service() const;
  platform::ShortcutHandler shortcut_handler() const;
  std::vector<std::pair<std::string, std::string>> notifications() const;
  std::optional<int> exit_status() const;
  // The temporary folder that data_dir() reports.
  const std::filesystem::path& data_folder() const { return data_folder_; }
  // The debug log's entries as "LEVEL message" (time stripped; a message
  // with line feeds stays one entry).
  std::vector<std::string> log() const;

  // --- task pool
  std::size_t pending_tasks() const;
  std::vector<int> delays() const;
  // Runs the oldest queued `later` task; false when none is queued.
  bool run_next_timer();
  // Runs the oldest queued task; false when none is queued.
  bool run_next_task();
  // Runs tasks, also those queued meanwhile, until none is left; returns
  // how many ran.
  std::size_t run_all_tasks();

  // Called by FakeWindow::close().
  void window_closed(const std::string& label);

 private:
  void remove_window(const std::string& label);

  platform::Context context_;
  std::vector<std::string> launch_args_;
  std::filesystem::path data_folder_;

  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
  std::map<std::string, std::size_t> lookups_;
  std::optional<platform::Monitor> monitor_;
  std::optional<std::string> data_dir_failure_;
  std::optional<std::string> build_failure_;
  std::optional<std::string> emit_failure_;
  std::optional<std::string> tray_failure_;
  std::optional<std::string> shortcut_service_failure_;
  std::optional<std::string> notify_failure_;
  bool defer_closes_ = false;
  std::vector<std::string> closing_;
  std::vector<platform::WindowConfig> build_requests_;
  std::vector<Emitted> emitted_;
  std::optional<platform::TrayConfig> tray_;
  std::shared_ptr<FakeShortcutService> shortcut_service_;
  platform::ShortcutHandler shortcut_handler_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::optional<int> exit_status_;
  std::deque<std::function<void()>> tasks_;
  std::vector<int> delays_;
  std::deque<std::function<void()>> timers_;
};

}  // namespace fakes
