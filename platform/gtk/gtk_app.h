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
#include <string_view>
#include <vector>

#include "platform/gtk/task_pool.h"
#include "platform/platform.h"

namespace platform::gtk {

class GtkApp;

// The page origin: every page file is served under it.
inline constexpr const char* kLocalScheme = "quillet";
inline constexpr const char* kLocalOrigin = "quillet://localhost";

// Refuses a page call at once, on the UI thread, in the answers' marked form.
void refuse_page_call(WebKitScriptMessageReply* reply, std::string_view message);

// The per-user data folder of the application `identifier`.
Result<std::filesystem::path> user_data_folder(const std::string& identifier);

// The screens' areas, in logical units (UI thread only).
std::vector<Rect> screen_rects();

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
  // The page address the window was built with (UI thread only).
  const std::string& url() const { return url_; }
  void set_url(std::string url) { url_ = std::move(url); }
  // Built in the background and not shown since.
  bool background() const { return background_; }
  void set_background(bool background) { background_ = background; }
  GtkApp& app() { return app_; }
  Status start_dragging();
  Result<bool> is_focused();
  Result<bool> is_minimized();
  Result<bool> is_always_on_top();
  Json geometry(bool inner, bool size);
  std::string title();
  void deliver(const WindowEvent& event);
  // Puts `view` in the place of the window's web view, which goes.
  void replace_view(WebKitWebView* view);
  // Draws the page off screen until the window is first shown.
  void draw_off_screen(int width, int height);
  void evaluate(const std::string& script);

 private:
  // Runs `op` on the UI thread while the window exists.
  template <class T, class F>
  Result<T> on_window(F op);

  void connect_view();
  // Brings the page drawn off screen into the window.
  void take_back_view();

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
  // While the page is drawn off screen: the window that draws it, and the
  // view's place in the window.
  GtkWidget* offscreen_ = nullptr;
  GtkContainer* view_holder_ = nullptr;
  std::atomic<bool> alive_{false};
  std::atomic<bool> background_{false};
  std::string url_;
  std::mutex handler_mutex_;
  std::function<void(const WindowEvent&)> handler_;
  int last_x_ = INT32_MIN, last_y_ = INT32_MIN, last_w_ = -1, last_h_ = -1;
  GdkWindowState state_ = GdkWindowState(0);
};

class GtkApp final : public App {
 public:
  // `single`: this program holds its data folder's lock and hears later
  // launches on it.
  GtkApp(Context context, AppBuilder builder, std::vector<std::string> args, bool automation, bool single);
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
  std::vector<std::string> launch_args() const override {
    std::lock_guard lock(args_mutex_);
    return args_;
  }

  // UI thread only.
  void window_destroyed(const std::string& label);
  // The page of window `label` has gone; the services drop what they kept for it.
  void page_closed(const std::string& label);
  void handle_page_call(GtkWindowHandle& window, JSCValue* message, WebKitScriptMessageReply* reply);
  WebKitWebView* automation_view();
  // A web process ended by itself: every window's page is brought back.
  void web_process_crashed();

 private:
  Result<WindowPtr> build_window_on_ui(const WindowConfig& config);
  void show_start_failure(const std::string& message);
  void launched_again(std::vector<std::string> args);
  // A new view; it shares the web process of `related` when given.
  WebKitWebView* create_web_view(const std::string& label, WebKitWebView* related, bool accelerated);
  // The page view of the windows that hold a live page, or null.
  WebKitWebView* live_view();
  void connect_page_calls(GtkWindowHandle& handle);
  void recover_pages();
  void add_page_scripts(WebKitUserContentManager* ucm, const std::string& label);
  void setup_web_context();
  void dispatch(const std::shared_ptr<Invocation>& call, GtkWindowHandle& window, bool local);
  bool handle_core_operation(const std::string& service, const std::string& op, const InvocationPtr& call,
                             GtkWindowHandle& window);

  Context context_;
  AppBuilder builder_;
  mutable std::mutex args_mutex_;
  std::vector<std::string> args_;
  bool automation_;
  bool single_;
  std::string page_scripts_;
  WebKitWebContext* web_context_ = nullptr;
  TaskPool pool_{4};
  std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkWindowHandle>> windows_;
  std::atomic<int> exit_status_{0};
  std::atomic<bool> exiting_{false};
  std::atomic<int> next_listener_id_{1};
  std::vector<std::shared_ptr<ShortcutService>> shortcut_services_;  // UI thread only
  // Web-process crashes, UI thread only: pages come back together, and more
  // and more slowly while the crashes go on.
  bool recovery_pending_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_crash_;
  std::chrono::milliseconds crash_delay_{0};
};

}  // namespace platform::gtk
