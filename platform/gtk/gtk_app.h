// The application object of the GTK backend: windows, web views, events,
// page calls and the task pool.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/gtk/task_pool.h"
#include "platform/platform.h"

namespace platform::gtk {

class GtkApp;

// The page origin: every page file is served under it.
inline constexpr const char* kLocalScheme = "quillet";
inline constexpr const char* kLocalOrigin = "quillet://localhost";

class GtkWindowHandle final : public Window, public std::enable_shared_from_this<GtkWindowHandle> {
 public:
  GtkWindowHandle(GtkApp& app, std::string label);
  ~GtkWindowHandle() override;

  std::string label() const override {
    std::lock_guard lock(label_mutex_);
    return label_;
  }
  Status show() override;
  Status hide() override;
  Status set_focus() override;
  Status minimize() override;
  Status unminimize() override;
  Status maximize() override;
  Status unmaximize() override;
  Result<bool> is_maximized() override;
  Result<bool> is_visible() override;
  Status set_always_on_top(bool on_top) override;
  Result<double> scale_factor() override;
  Status close() override;
  void on_event(std::function<void(const WindowEvent&)> handler) override;
  Status place(double x, double y, double width, double height) override;
  void run_script(const std::string& script, std::function<void(Result<Json>)> done) override;
  // The app's windows map is rekeyed by the app, under its lock.
  void set_label(std::string label) {
    std::lock_guard lock(label_mutex_);
    label_ = std::move(label);
  }

  // UI thread only.
  void attach(GtkWindow* window, WebKitWebView* view);
  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  bool alive() const { return alive_; }
  GtkApp& app() { return app_; }
  Status start_dragging();
  Result<bool> is_focused();
  Result<bool> is_minimized();
  Result<bool> is_always_on_top();
  Json geometry(bool inner, bool size);
  std::string title();
  void deliver(const WindowEvent& event);
  void evaluate(const std::string& script);

 private:
  // Runs `op` on the UI thread while the window exists.
  template <class T, class F>
  Result<T> on_window(F op);

  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);
  static void on_view_close(WebKitWebView*, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);

  GtkApp& app_;
  mutable std::mutex label_mutex_;
  std::string label_;
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::atomic<bool> alive_{false};
  std::mutex handler_mutex_;
  std::function<void(const WindowEvent&)> handler_;
  int last_x_ = INT32_MIN, last_y_ = INT32_MIN, last_w_ = -1, last_h_ = -1;
  GdkWindowState state_ = GdkWindowState(0);
  std::optional<std::chrono::steady_clock::time_point> last_crash_;  // UI thread only
  std::chrono::milliseconds crash_delay_{0};
};

class GtkApp final : public App {
 public:
  GtkApp(Context context, AppBuilder builder, std::vector<std::string> args, bool automation);
  ~GtkApp() override;

  // Starts services, the web context and `main`; then runs the loop.
  Result<int> run();

  const Context& context() const override { return context_; }
  WindowPtr get_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  Status emit(const std::string& event, const Json& payload) override;
  Status emit_to(const std::string& label, const std::string& event, const Json& payload) override;
  std::optional<Monitor> primary_monitor() override;
  Result<std::filesystem::path> data_dir() override;
  void spawn(std::function<void()> task) override;
  void later(int delay_ms, std::function<void()> task) override;
  Result<WindowPtr> build_window(const WindowConfig& config) override;
  Status relabel_window(const std::string& from, const std::string& to) override;
  Status create_tray(TrayConfig config) override;
  Result<std::shared_ptr<ShortcutService>> add_shortcut_service(ShortcutHandler handler) override;
  void notify(const std::string& title, const std::string& body, std::function<void(Status)> done) override;
  void exit(int status) override;
  const std::vector<std::string>& launch_args() const override { return args_; }

  // UI thread only.
  void window_destroyed(const std::string& label);
  // The page of window `label` has gone; the services drop what they kept for it.
  void page_closed(const std::string& label);
  void handle_page_call(GtkWindowHandle& window, JSCValue* message, WebKitScriptMessageReply* reply);
  WebKitWebView* automation_view();

 private:
  Result<WindowPtr> build_window_on_ui(const WindowConfig& config);
  WebKitWebView* create_web_view(const std::string& label);
  void add_page_scripts(WebKitUserContentManager* ucm, const std::string& label);
  void setup_web_context();
  void dispatch(const std::shared_ptr<Invocation>& call, GtkWindowHandle& window, bool local);
  bool handle_core_operation(const std::string& service, const std::string& op, const InvocationPtr& call,
                             GtkWindowHandle& window);

  Context context_;
  AppBuilder builder_;
  std::vector<std::string> args_;
  bool automation_;
  std::string page_scripts_;
  WebKitWebContext* web_context_ = nullptr;
  TaskPool pool_{4};
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkWindowHandle>> windows_;
  std::atomic<int> exit_status_{0};
  std::atomic<bool> exiting_{false};
  std::atomic<int> next_listener_id_{1};
  std::vector<std::shared_ptr<ShortcutService>> shortcut_services_;  // UI thread only
};

}  // namespace platform::gtk
