// The desktop framework layer: labelled web-view windows, commands, events,
// services, tray, task pool. native/ and config/ use only this interface;
// the GTK/WebKit backend lives in platform/gtk/, tests use a fake.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

using Json = nlohmann::json;

// A failure with a display text.
struct Error {
  std::string message;
};

// A value or an error.
template <class T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)
  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  const T& value() const { return std::get<0>(v_); }
  T& value() { return std::get<0>(v_); }
  const Error& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

using Status = Result<std::monostate>;
inline Status Ok() { return Status(std::monostate{}); }

// Primary monitor, in physical pixels, with its scale factor.
struct Monitor {
  double width = 0;
  double height = 0;
  double scale_factor = 1.0;
};

// Window builder settings. Sizes and positions are logical units.
struct WindowConfig {
  std::string label;
  std::string url;  // relative to the local origin, e.g. "index.html#/sticky?taskId=1"
  std::string title;
  double width = 800;
  double height = 600;
  std::optional<std::pair<double, double>> min_size;
  std::optional<std::pair<double, double>> max_size;
  std::optional<std::pair<double, double>> position;
  bool center = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool decorations = true;
  bool always_on_top = false;
  bool visible = true;
  bool focus = true;
  // A window prepared in the background: until it is first shown it keeps
  // no program running (the last shown window gone, the program ends).
  bool background = false;
  // Accelerated (GPU) compositing of the page; a simple page drawn without
  // it costs far less memory.
  bool accelerated = true;
  // A hidden window whose page is drawn off screen until it is first shown:
  // the first show of a page costs its web process far more than showing a
  // page already drawn, and this pays it ahead.
  bool draw_while_hidden = false;
};

// Window events delivered to a window-event handler, on the UI thread.
// Positions and sizes are physical pixels, as the window system reports them.
struct WindowEvent {
  enum class Kind { Moved, Resized, CloseRequested, Focused, Destroyed, ScaleFactorChanged, ThemeChanged };
  Kind kind;
  double x = 0, y = 0;           // Moved
  double width = 0, height = 0;  // Resized
  bool focused = false;          // Focused
};

// A thread-safe handle to one labelled window with its web view. Calls from
// other threads are carried out on the UI thread. Operations on a window
// that is gone fail with an error.
class Window {
 public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;
  virtual Status show() = 0;
  virtual Status hide() = 0;
  virtual Status set_focus() = 0;
  virtual Status minimize() = 0;
  virtual Status unminimize() = 0;
  virtual Status maximize() = 0;
  virtual Status unmaximize() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<bool> is_visible() = 0;
  virtual Status set_always_on_top(bool on_top) = 0;
  virtual Result<double> scale_factor() = 0;
  // A close request: the window-event handler sees CloseRequested first,
  // then the window goes (later, on the UI thread).
  virtual Status close() = 0;
  // Attach the window-event handler (one per window; replaces any earlier).
  virtual void on_event(std::function<void(const WindowEvent&)> handler) = 0;
  // Moves and sizes the window; logical units, range-checked like a build's.
  virtual Status place(double x, double y, double width, double height) = 0;
  // Runs `script` in the page's own world of the top frame; `done` gets the
  // script's value as JSON (null for none) or its error, on the UI thread.
  virtual void run_script(const std::string& script, std::function<void(Result<Json>)> done) = 0;
};
using WindowPtr = std::shared_ptr<Window>;

// One page-to-native call. The framework fills in the calling window's
// label; the page cannot name it. Exactly one of resolve/reject answers it;
// both are thread-safe and may be called later from any thread.
class Invocation {
 public:
  virtual ~Invocation() = default;
  virtual const std::string& command() const = 0;
  virtual const Json& args() const = 0;
  virtual const std::string& window_label() const = 0;
  virtual void resolve(Json value) = 0;
  virtual void reject(std::string message) = 0;
};
using InvocationPtr = std::shared_ptr<Invocation>;

class App;

// The command handler: returns false when it does not know the name; the
// framework then rejects the call with "Command <name> not found".
using CommandHandler = std::function<bool(App&, const InvocationPtr&)>;
using SetupHook = std::function<Status(App&)>;
// Runs before any window or page exists; an error ends the start: its
// message goes to standard error and to a dialog, and the process exits
// with status 101.
using StartCheck = std::function<Status(App&)>;
// A later launch on the same data folder handed over its arguments (the
// program's launch arguments are those now) and ended; on the UI thread.
using LaunchHandler = std::function<void(App&, const std::vector<std::string>& args)>;

// A service reached by the page as "plugin:<name>|<operation>".
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string name() const = 0;
  // Called once when the application starts (or when added at run time),
  // with the service's plugin-configuration entry or null.
  virtual Status init(App& app, const Json& config) { (void)app, (void)config; return Ok(); }
  // Script injected into every page before the page's own scripts.
  virtual std::string page_script() const { return {}; }
  // The page of window `window_label` has gone (it navigated, reloaded, its
  // web process ended or its window closed): drop what was kept for it.
  virtual void page_closed(App& app, const std::string& window_label) { (void)app, (void)window_label; }
  // Handles an operation already allowed by the access policy. Returns false
  // for an operation it does not implement.
  virtual bool handle(App& app, const std::string& operation, const InvocationPtr& call) {
    (void)app, (void)operation, (void)call;
    return false;
  }
};
using ServicePtr = std::shared_ptr<Service>;

// Access policy check, supplied by the application context.
class AccessPolicy {
 public:
  virtual ~AccessPolicy() = default;
  // Whether "plugin:..." `operation` may be called by a page of the local
  // origin (`local`) in the window `window_label`.
  virtual bool allows(const std::string& operation, const std::string& window_label, bool local) const = 0;
  // Whether the HTTP client may fetch `url`.
  virtual bool url_in_scope(const std::string& url) const = 0;
};

// Embedded page files, served under the local origin.
class AssetStore {
 public:
  virtual ~AssetStore() = default;
  struct Asset {
    std::string bytes;
    std::string mime_type;
  };
  // Applies the serving rules (fallbacks, decoding, content type); an
  // error carries "asset not found: <path>".
  virtual Result<Asset> serve(const std::string& request_path) const = 0;
};

// The application context: immutable, built before the event loop starts.
struct Context {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string description;
  std::string package_name;
  WindowConfig main_window;
  std::vector<uint8_t> window_icon_rgba;  // 32 x 32 RGBA, or empty
  int window_icon_size = 32;
  Json plugin_config = Json::object();  // service name -> configuration
  std::shared_ptr<const AccessPolicy> access_policy;
  std::shared_ptr<const AssetStore> assets;
};

// Tray icon with a menu.
struct TrayMenuItem {
  std::string id;  // empty for a separator
  std::string text;
};
struct TrayClickEvent {
  enum class Kind { Click, DoubleClick, Enter, Move, Leave };
  enum class Button { Left, Right, Middle };
  Kind kind = Kind::Click;
  Button button = Button::Left;
  bool pressed = true;
};
struct TrayConfig {
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::vector<uint8_t> icon_rgba;  // empty: no image
  int icon_size = 32;
  std::function<void(App&, const std::string& item_id)> on_menu;
  std::function<void(const TrayClickEvent&)> on_click;
};

// Global shortcuts.
struct Shortcut {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool super = false;
  char key = 0;  // upper-case letter
};
enum class ShortcutState { Pressed, Released };
using ShortcutHandler = std::function<void(App&, const Shortcut&, ShortcutState)>;
class ShortcutService {
 public:
  virtual ~ShortcutService() = default;
  virtual Status register_shortcut(const Shortcut& shortcut) = 0;
};

// The application handle given to the setup hook, handlers and commands.
// Every method is thread-safe.
class App {
 public:
  virtual ~App() = default;
  virtual const Context& context() const = 0;
  virtual WindowPtr get_window(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  // Broadcast an event to every window's listeners.
  virtual Status emit(const std::string& event, const Json& payload) = 0;
  virtual Status emit_to(const std::string& label, const std::string& event, const Json& payload) = 0;
  virtual std::optional<Monitor> primary_monitor() = 0;
  // The per-user data folder: $XDG_DATA_HOME/<identifier>.
  virtual Result<std::filesystem::path> data_dir() = 0;
  // Run `task` on the asynchronous task pool.
  virtual void spawn(std::function<void()> task) = 0;
  // Run `task` on the UI thread after `delay_ms`; never once the loop has ended.
  virtual void later(int delay_ms, std::function<void()> task) = 0;
  // Build a window (carried out on the UI thread). From a pool task it
  // waits for the answer; a label in use or outside the label alphabet fails.
  virtual Result<WindowPtr> build_window(const WindowConfig& config) = 0;
  // Gives window `from` the label `to`: its page's calls, access rights and
  // events go by the new label from then on, and its page is told. Fails
  // when `from` is gone, or `to` is taken or outside the label alphabet.
  virtual Status relabel_window(const std::string& from, const std::string& to) = 0;
  virtual Status create_tray(TrayConfig config) = 0;
  virtual Result<std::shared_ptr<ShortcutService>> add_shortcut_service(ShortcutHandler handler) = 0;
  // Shows a desktop notification without waiting for it; `done` gets the
  // outcome later (on the UI thread when called there).
  virtual void notify(const std::string& title, const std::string& body, std::function<void(Status)> done) = 0;
  // The launch arguments, without the program name: the program's own, or
  // those of the latest launch on the same data folder, which handed them
  // over to this program.
  virtual std::vector<std::string> launch_args() const = 0;
  // End the event loop; the process exits with `status`.
  virtual void exit(int status) = 0;
};

// Collects what run() installs before the application is built.
class AppBuilder {
 public:
  AppBuilder& add_service(ServicePtr service) {
    services_.push_back(std::move(service));
    return *this;
  }
  AppBuilder& command_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
  }
  AppBuilder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  AppBuilder& start_check(StartCheck check) {
    start_check_ = std::move(check);
    return *this;
  }
  AppBuilder& launched_again(LaunchHandler handler) {
    launched_again_ = std::move(handler);
    return *this;
  }
  const std::vector<ServicePtr>& services() const { return services_; }
  const CommandHandler& command_handler() const { return command_handler_; }
  const SetupHook& setup() const { return setup_; }
  const StartCheck& start_check() const { return start_check_; }
  const LaunchHandler& launched_again() const { return launched_again_; }

 private:
  std::vector<ServicePtr> services_;
  CommandHandler command_handler_;
  SetupHook setup_;
  StartCheck start_check_;
  LaunchHandler launched_again_;
};

// A framework backend: builds the application from builder and context and
// runs its event loop. Returns the exit status, or an error when building
// or running fails.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<int> run(AppBuilder builder, Context context) = 0;
};

// The label alphabet: letters, digits, '-', '/', ':', '_'.
bool is_valid_label(const std::string& label);

// A page's call nests its arguments at most this deep; a deeper one is
// refused before it is parsed.
inline constexpr std::size_t kMaxArgumentDepth = 64;
// How deep the arrays and objects of JSON `text` nest, counted without
// parsing it.
std::size_t json_depth(std::string_view text);

// Window sizes and positions, in logical units, lie within this distance of 0.
inline constexpr double kMaxWindowPixels = 100000;
// `value` rounded to whole pixels, or nothing when it is not a finite number
// within kMaxWindowPixels (checked before any conversion to an integer).
std::optional<int> window_pixels(double value);
// Whether every size and position of `config` is within range.
Status check_window_geometry(const WindowConfig& config);

// A rectangle in logical units: a screen, or a window.
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
};
// A window shows at least this much of itself, each way, on some screen.
inline constexpr double kMinWindowShown = 40;
// The top-left corner for `window`: its own while enough of it shows on one
// of `screens` (or there are none); otherwise the nearest place that puts
// it wholly on the screen nearest to it (its top-left corner on that
// screen when it is larger).
std::pair<double, double> clamp_to_screens(const Rect& window, const std::vector<Rect>& screens);

}  // namespace platform
