/*
 * Runs the program on GTK and WebKitGTK: it builds windows that each hold a web view, serves their
 * pages from the bundled assets and carries native events to them. run() initialises the services,
 * does the start check, sets up the web context, builds the main window and enters the GTK loop,
 * which exit() ends. Windows are kept by label in a map guarded by windows_mutex_, which is
 * released before scripts run or windows are destroyed. Work that touches GTK is moved to the UI
 * thread by ui::call, which waits for a result, or ui::post, which does not.
 */
#include "platform/gtk/gtk_app.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/gtk/desktop_parts.h"
#include "platform/gtk/instance.h"
#include "platform/gtk/page_scripts.h"
#include "platform/gtk/ui_thread.h"
#include "platform/services.h"

namespace platform::gtk {

namespace {

// Wraps RGBA pixels, four bytes each, in a pixbuf: a size of 32 needs exactly 4096 bytes, and any
// other length gives null. GdkPixbuf does not copy the data it is given, so it gets a copy of its
// own that is freed together with it.
GdkPixbuf* icon_pixbuf(const std::vector<uint8_t>& rgba, int size) {
  if (rgba.size() != static_cast<size_t>(size * size * 4)) return nullptr;
  auto* copy = static_cast<guchar*>(g_memdup2(rgba.data(), rgba.size()));
  return gdk_pixbuf_new_from_data(
      copy, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4, [](guchar* p, gpointer) { g_free(p); }, nullptr);
}

}  // namespace

// Geometry of each monitor in GDK's logical pixels, used to keep a positioned window on a screen.
// Without a display the list is empty.
std::vector<Rect> screen_rects() {
  std::vector<Rect> screens;
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0, n = display ? gdk_display_get_n_monitors(display) : 0; i < n; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    screens.push_back(Rect{double(g.x), double(g.y), double(g.width), double(g.height)});
  }
  return screens;
}

// Only works out the path and does not create the folder. The backend calls it before a GtkApp
// exists, to claim the folder, and data_dir() calls it afterwards, so both must get the same
// answer for the same identifier.
Result<std::filesystem::path> user_data_folder(const std::string& identifier) {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return Error{"no per-user data folder"};
  return std::filesystem::path(base) / identifier;
}

GtkApp::GtkApp(Context context, AppBuilder builder, std::vector<std::string> args, bool automation, bool single)
    : context_(std::move(context)),
      builder_(std::move(builder)),
      args_(std::move(args)),
      automation_(automation),
      single_(single) {}

GtkApp::~GtkApp() = default;

Result<std::filesystem::path> GtkApp::data_dir() { return user_data_folder(context_.identifier); }

void GtkApp::spawn(std::function<void()> task) { pool_.spawn(std::move(task)); }

// Runs `task` once from the main loop; a negative delay counts as 0. The task is moved to the heap
// because it must outlive this call, and the source's destroy function frees it after the run.
void GtkApp::later(int delay_ms, std::function<void()> task) {
  auto* fn = new std::function<void()>(std::move(task));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(std::max(delay_ms, 0)),
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      fn, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// A window that is closed but still in the map counts as missing.
WindowPtr GtkApp::get_window(const std::string& label) {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second->alive()) return nullptr;
  return it->second;
}

std::vector<std::string> GtkApp::window_labels() {
  std::lock_guard lock(windows_mutex_);
  std::vector<std::string> labels;
  for (const auto& [label, w] : windows_)
    if (w->alive()) labels.push_back(label);
  return labels;
}

// The payload is turned into text before the post, so the caller's value need not outlive this
// call. The event name goes through JSON too, which quotes and escapes it for the script. Ok means
// the broadcast was queued, not that a page received it.
Status GtkApp::emit(const std::string& event, const Json& payload) {
  std::string script = event_script(json_text(Json(event)), json_text(payload));
  ui::post([this, script] {
    // The handles are copied under the lock and the scripts run after it is released, so a script
    // call that leads back to the window map cannot deadlock.
    std::vector<std::shared_ptr<GtkWindowHandle>> targets;
    {
      std::lock_guard lock(windows_mutex_);
      for (const auto& [label, w] : windows_) targets.push_back(w);
    }
    for (const auto& w : targets) w->evaluate(script);
  });
  return Ok();
}

// The label is looked up when the posted task runs, not when the event is sent: a window
// relabelled in between is found by its new label only. With no such window the event is dropped,
// and the caller still gets Ok.
Status GtkApp::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  std::string script = event_script(json_text(Json(event)), json_text(payload));
  ui::post([this, label, script] {
    std::shared_ptr<GtkWindowHandle> target;
    {
      std::lock_guard lock(windows_mutex_);
      auto it = windows_.find(label);
      if (it != windows_.end()) target = it->second;
    }
    if (target) target->evaluate(script);
  });
  return Ok();
}

std::optional<Monitor> GtkApp::primary_monitor() {
  return ui::call([]() -> std::optional<Monitor> {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    // Some displays name no primary monitor; the first one then stands in for it.
    if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return std::nullopt;
    GdkRectangle g;
    gdk_monitor_get_geometry(monitor, &g);
    int scale = gdk_monitor_get_scale_factor(monitor);
    if (scale < 1) scale = 1;
    // GDK gives logical pixels, and Monitor gets device pixels plus the scale: 1920 x 1080 at
    // scale 2 is returned as 3840 x 2160 with scale 2.
    return Monitor{static_cast<double>(g.width) * scale, static_cast<double>(g.height) * scale,
                   static_cast<double>(scale)};
  });
}

Status GtkApp::create_tray(TrayConfig config) {
  // The `gtk::` prefix picks the free function from desktop_parts.h; without it the name would
  // mean this method.
  return ui::call([&]() { return gtk::create_tray(*this, std::move(config)); });
}

Result<std::shared_ptr<ShortcutService>> GtkApp::add_shortcut_service(ShortcutHandler handler) {
  return ui::call([&]() {
    auto service = create_shortcut_service(*this, std::move(handler));
    // An added service lives as long as the application.
    if (service) shortcut_services_.push_back(service.value());
    return service;
  });
}

void GtkApp::notify(const std::string& title, const std::string& body, std::function<void(Status)> done) {
  // The answer comes back through the UI thread's main loop.
  ui::post([this, title, body, done = std::move(done)]() mutable {
    services::show_notification(context_.product_name, title, body, std::move(done));
  });
}

void GtkApp::exit(int status) {
  // Both values are set before the post. While exiting_ is true, window_destroyed does not call
  // exit(0) as the last window goes, which would replace the status given here, and launched_again
  // drops new launches.
  exit_status_ = status;
  exiting_ = true;
  ui::post([this] {
    // Close the web views first, as closing the last window does, so that
    // the pages hand over their storage before the process ends.
    std::vector<std::shared_ptr<GtkWindowHandle>> open;
    {
      std::lock_guard lock(windows_mutex_);
      for (const auto& [label, w] : windows_) open.push_back(w);
    }
    for (const auto& w : open)
      if (w->alive()) gtk_widget_destroy(GTK_WIDGET(w->gtk_window()));
    gtk_main_quit();
  });
}

void GtkApp::page_closed(const std::string& label) {
  for (const auto& service : builder_.services()) service->page_closed(*this, label);
}

// Forgets the window and ends the program when no live foreground window is left. With `main`
// closed and only the hidden prepared editor open, `last` stays true and the program exits with
// status 0. exit() is called after the lock is released.
void GtkApp::window_destroyed(const std::string& label) {
  bool last = true;
  {
    std::lock_guard lock(windows_mutex_);
    windows_.erase(label);
    // A window prepared in the background keeps nobody's program running.
    for (const auto& [l, w] : windows_)
      if (w->alive() && !w->background()) last = false;
  }
  if (last && !exiting_) exit(0);
}

Result<WindowPtr> GtkApp::build_window(const WindowConfig& config) {
  return ui::call([this, config]() { return build_window_on_ui(config); });
}

// Adds the scripts that run in the top frame before the page's own. The label is written into the
// first script, so a window that changes its label needs them added again. page_scripts_ must be
// complete by now: run() collects it from the services before the first view is built.
void GtkApp::add_page_scripts(WebKitUserContentManager* ucm, const std::string& label) {
  std::string scripts = ipc_script(label) + page_scripts_;
  WebKitUserScript* script = webkit_user_script_new(scripts.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  // Only the top frame's bridge world reaches native code: no frame of the
  // page, of any origin, can see the handler.
  std::string bridge = bridge_world_script();
  script = webkit_user_script_new_for_world(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorldName, nullptr,
                                            nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

// Finds a view whose web process a new view can share. Null means there is none, and the new view
// then starts a process of its own.
WebKitWebView* GtkApp::live_view() {
  // While pages are to be brought back, the views left are tied to a web
  // process that has gone.
  if (recovery_pending_) return nullptr;
  std::lock_guard lock(windows_mutex_);
  for (const auto& [l, w] : windows_)
    if (w->alive() && w->web_view()) return w->web_view();
  return nullptr;
}

// Builds a view with its own content manager and settings. `related` makes it share that view's
// web process and context, which is why web_context_ is passed only without it. These links can be
// set only at construction, hence g_object_new. The view is returned with a floating reference,
// which the container it is added to takes over.
WebKitWebView* GtkApp::create_web_view(const std::string& label, WebKitWebView* related, bool accelerated) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  add_page_scripts(ucm, label);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "quillet", kBridgeWorldName);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, automation_);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // recover_pages reads this policy back from the old view, so a window keeps its choice after a
  // crash.
  if (!accelerated) webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (g_getenv("QUILLET_WEB_CONSOLE")) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  GObject* view = related
                      ? static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                           "user-content-manager", ucm, "settings", settings,
                                                           "is-controlled-by-automation", automation_, nullptr))
                      : static_cast<GObject*>(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                           "user-content-manager", ucm, "settings", settings,
                                                           "is-controlled-by-automation", automation_, nullptr));
  g_object_unref(settings);
  g_object_unref(ucm);
  return WEBKIT_WEB_VIEW(view);
}

// Checks the label, its uniqueness and the geometry before any GTK object exists, so a refused
// config leaves nothing to undo. Must run on the UI thread; build_window brings other callers
// there, while run() calls it directly.
Result<WindowPtr> GtkApp::build_window_on_ui(const WindowConfig& config) {
  if (!is_valid_label(config.label))
    return Error{"window label must include only alphanumeric characters, `-`, `/`, `:` and `_`: " + config.label};
  {
    std::lock_guard lock(windows_mutex_);
    if (windows_.count(config.label)) return Error{"a window with label `" + config.label + "` already exists"};
  }
  // The window_pixels results below are dereferenced without a test of their own, so this check
  // has to come first.
  if (auto geometry = check_window_geometry(config); !geometry) return geometry.error();
  auto handle = std::make_shared<GtkWindowHandle>(*this, config.label);
  // A window shown at once counts as foreground even if the config asks for background, and so
  // keeps the program running.
  handle->set_background(config.background && !config.visible);
  handle->set_url(config.url);
  // Every view shares the first one's web process.
  WebKitWebView* view = create_web_view(config.label, live_view(), config.accelerated);
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, *window_pixels(config.width),
                              *window_pixels(config.height));
  GdkGeometry hints{};
  // GTK reads only the hint fields named in the mask, so a limit that was not given stays unset
  // rather than zero.
  int mask = 0;
  if (config.min_size) {
    hints.min_width = *window_pixels(config.min_size->first);
    hints.min_height = *window_pixels(config.min_size->second);
    mask |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_size) {
    hints.max_width = *window_pixels(config.max_size->first);
    hints.max_height = *window_pixels(config.max_size->second);
    mask |= GDK_HINT_MAX_SIZE;
  }
  if (mask) gtk_window_set_geometry_hints(window, nullptr, &hints, static_cast<GdkWindowHints>(mask));
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, config.skip_taskbar);
  gtk_window_set_keep_above(window, config.always_on_top);
  if (config.center) {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  } else if (config.position) {
    // X11 keeps 16-bit coordinates: a window far off every screen would
    // wrap around, or be lost.
    auto [x, y] = clamp_to_screens(
        Rect{config.position->first, config.position->second, config.width, config.height}, screen_rects());
    gtk_window_move(window, *window_pixels(x), *window_pixels(y));
  }
  gtk_widget_set_size_request(GTK_WIDGET(view), 1, 1);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // The order matters: connect_page_calls reads the view from the handle, so attach comes first.
  // The page loads only after the handler is connected and the window is in the map, so its first
  // calls are answered and the window can be found by label.
  handle->attach(window, view);
  connect_page_calls(*handle);
  {
    std::lock_guard lock(windows_mutex_);
    windows_[config.label] = handle;
  }
  std::string uri = std::string(kLocalOrigin) + "/" + config.url;
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(view));
  if (config.visible) {
    // Presenting also asks for the focus; a plain show leaves that to the window manager.
    if (config.focus) gtk_window_present(window);
    else gtk_widget_show(GTK_WIDGET(window));
  } else if (config.draw_while_hidden) {
    handle->draw_off_screen(*window_pixels(config.width), *window_pixels(config.height));
  }
  return WindowPtr(handle);
}

// Routes the page's messages to handle_page_call. The name after "::" must be the one registered
// in create_web_view. Each view has its own content manager, so this is called again when a view
// is replaced. The handle is passed as a raw pointer and must live as long as the signal can fire.
void GtkApp::connect_page_calls(GtkWindowHandle& handle) {
  g_signal_connect(webkit_web_view_get_user_content_manager(handle.web_view()),
                   "script-message-with-reply-received::quillet",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) -> gboolean {
                     auto* w = static_cast<GtkWindowHandle*>(data);
                     // A closed window still sends a refusal, so the script waiting for the reply
                     // gets an answer. TRUE tells WebKit that the message was handled.
                     if (w->alive()) w->app().handle_page_call(*w, value, reply);
                     else refuse_page_call(reply, "window closed");
                     return TRUE;
                   }),
                   &handle);
}

// Schedules one recovery, waiting longer while crashes keep coming. The first crash recovers after
// 0 ms; further ones, each within 30 s of the last, wait 1000, 2000, 4000, 8000 and 16000 ms, and
// then 30000 at most. A crash 30 s or more after the last starts again from 0.
void GtkApp::web_process_crashed() {
  // Every view of the process reports it: the pages come back once, together.
  if (recovery_pending_) return;
  auto now = std::chrono::steady_clock::now();
  bool again = last_crash_ && now - *last_crash_ < std::chrono::seconds(30);
  crash_delay_ = again ? std::min(std::max(crash_delay_ * 2, std::chrono::milliseconds(1000)),
                                  std::chrono::milliseconds(30000))
                       : std::chrono::milliseconds(0);
  last_crash_ = now;
  recovery_pending_ = true;
  later(static_cast<int>(crash_delay_.count()), [this] { recover_pages(); });
}

void GtkApp::recover_pages() {
  // A reload would give each view a web process of its own, and a view
  // built while the process died stays tied to it: every window gets a new
  // view instead, all sharing the first one's new process. Each page comes
  // back from local storage.
  recovery_pending_ = false;
  std::vector<std::shared_ptr<GtkWindowHandle>> open;
  {
    std::lock_guard lock(windows_mutex_);
    for (const auto& [label, w] : windows_)
      if (w->alive() && w->web_view()) open.push_back(w);
  }
  // `main` goes first, so its new view is the one that starts the process the others join. The
  // rest keep their order.
  std::stable_partition(open.begin(), open.end(), [](const auto& w) { return w->label() == "main"; });
  // Null for the first window, which gives it a fresh process. live_view() would not do here: the
  // windows not yet handled still hold views of the dead process.
  WebKitWebView* first = nullptr;
  for (const auto& w : open) {
    // The page's own address now: the history entry, which a page that
    // replaced its address (a prepared note handed its task) has changed.
    WebKitBackForwardListItem* item =
        webkit_back_forward_list_get_current_item(webkit_web_view_get_back_forward_list(w->web_view()));
    const gchar* current = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
    if (!current) current = webkit_web_view_get_uri(w->web_view());
    std::string uri = current ? current : "";
    // An address outside the local origin, or none at all, falls back to the URL the window was
    // built with. rfind with position 0 tests only the start of the string.
    if (uri.rfind(std::string(kLocalOrigin) + "/", 0) != 0) uri = std::string(kLocalOrigin) + "/" + w->url();
    // Read from the old view, as the next lines replace it.
    const bool accelerated = webkit_settings_get_hardware_acceleration_policy(webkit_web_view_get_settings(
                                 w->web_view())) != WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
    WebKitWebView* view = create_web_view(w->label(), first, accelerated);
    gtk_widget_set_size_request(GTK_WIDGET(view), 1, 1);
    // The handle must hold the new view before connect_page_calls, which takes the view from the
    // handle. Loading comes after both, so the page finds its message handler ready.
    w->replace_view(view);
    connect_page_calls(*w);
    if (!first) first = view;
    webkit_web_view_load_uri(view, uri.c_str());
    gtk_widget_show(GTK_WIDGET(view));
  }
}

// Gives an open window a new label without reloading its page. Both labels are checked and the
// entry is moved under one lock, so other threads see the window under exactly one label, and a
// refused change leaves the map as it was.
Status GtkApp::relabel_window(const std::string& from, const std::string& to) {
  return ui::call([this, from, to]() -> Status {
    if (!is_valid_label(to))
      return Error{"window label must include only alphanumeric characters, `-`, `/`, `:` and `_`: " + to};
    std::shared_ptr<GtkWindowHandle> handle;
    {
      std::lock_guard lock(windows_mutex_);
      auto it = windows_.find(from);
      if (it == windows_.end() || !it->second->alive()) return Error{"window `" + from + "` not found"};
      if (windows_.count(to)) return Error{"a window with label `" + to + "` already exists"};
      // Taken before the erase, which ends the iterator and drops the map's reference.
      handle = it->second;
      windows_.erase(it);
      handle->set_label(to);
      windows_[to] = handle;
    }
    // A reload after a crash names the window by its new label too.
    WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(handle->web_view());
    // Removes the bridge script too; add_page_scripts puts both back. They take effect at the next
    // load, so the page now open is told its new label by the script evaluated below.
    webkit_user_content_manager_remove_all_scripts(ucm);
    add_page_scripts(ucm, to);
    handle->evaluate(relabel_script(json_text(Json(to))));
    return Ok();
  });
}

// Hands the automation driver a window that is already open: `main` if it is alive, else the first
// live one, or null.
WebKitWebView* GtkApp::automation_view() {
  std::lock_guard lock(windows_mutex_);
  auto it = windows_.find("main");
  if (it != windows_.end() && it->second->alive()) return it->second->web_view();
  for (const auto& [label, w] : windows_)
    if (w->alive()) return w->web_view();
  return nullptr;
}

// Creates the context behind the first view, and so must run before any window is built. If the
// data folder is unknown, a null base directory leaves the place to WebKit's default.
void GtkApp::setup_web_context() {
  auto dir = data_dir();
  std::string base = dir ? (dir.value() / "webkit").string() : std::string();
  std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / context_.identifier).string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", base.empty() ? nullptr : base.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The memory cache lets every window share one decoded copy of the page's
  // scripts; without it each note keeps its own (about 1 MB a note).
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_WEB_BROWSER);

  webkit_web_context_register_uri_scheme(
      web_context_, kLocalScheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        auto* app = static_cast<GtkApp*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        Result<AssetStore::Asset> asset = app->context().assets
                                              ? app->context().assets->serve(path ? path : "")
                                              : Result<AssetStore::Asset>(Error{"asset not found: " + std::string(path ? path : "")});
        // A missing asset, or no asset store at all, ends the request with a not-found error, so
        // the page's load fails instead of waiting.
        if (!asset) {
          GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, asset.error().message.c_str());
          webkit_uri_scheme_request_finish_error(request, error);
          g_error_free(error);
          return;
        }
        // The asset's bytes are moved to the heap and wrapped without another copy. They must
        // outlive this callback, since WebKit reads the stream later; the free function deletes
        // the string when the last reference to the GBytes goes.
        auto* body = new std::string(std::move(asset.value().bytes));
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer p) { delete static_cast<std::string*>(p); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        WebKitURISchemeResponse* response =
            webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
        webkit_uri_scheme_response_set_content_type(response, asset.value().mime_type.c_str());
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
        g_bytes_unref(bytes);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // Pages of the local scheme then count as a secure context, as https pages do, and can use the
  // web features limited to those. The CORS setting lets requests to this scheme take part in
  // cross-origin checks.
  webkit_security_manager_register_uri_scheme_as_secure(security, kLocalScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kLocalScheme);

  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "quillet");
                       webkit_application_info_set_version(info, 0, 2, 0);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // The driver asks for a view when its session starts; it gets an existing
                       // window, not a new one.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer app) -> WebKitWebView* {
                                          return static_cast<GtkApp*>(app)->automation_view();
                                        }),
                                        data);
                     }),
                     this);
  }
}

// Works before gtk_main has started, because gtk_dialog_run runs a loop of its own until the
// person answers. The texts go through "%s", so a percent sign in a message is shown as it is.
void GtkApp::show_start_failure(const std::string& message) {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                             (context_.product_name + " 无法启动").c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), context_.product_name.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

// Takes the arguments of a later launch. They replace args_ under its mutex, and the application's
// callback gets them after the lock is released, so it may ask for the arguments itself. A launch
// that arrives during exit is ignored.
void GtkApp::launched_again(std::vector<std::string> args) {
  if (exiting_) return;
  {
    std::lock_guard lock(args_mutex_);
    args_ = args;
  }
  if (builder_.launched_again()) builder_.launched_again()(*this, args);
}

// Starts everything in order, then blocks in the GTK loop until exit() ends it. A service or main
// window that fails gives an error; a failed start check gives status 101, after the person has
// been told in a dialog.
Result<int> GtkApp::run() {
  for (const auto& service : builder_.services()) {
    // A service without an entry in the plugin config is initialised with null.
    Json config = context_.plugin_config.contains(service->name()) ? context_.plugin_config[service->name()]
                                                                    : Json(nullptr);
    if (auto s = service->init(*this, config); !s)
      return Error{"failed to initialise service `" + service->name() + "`: " + s.error().message};
    page_scripts_ += service->page_script();
    page_scripts_ += "\n";
  }
  // Before any page can touch its storage.
  if (builder_.start_check()) {
    if (auto checked = builder_.start_check()(*this); !checked) {
      std::fprintf(stderr, "%s\n", checked.error().message.c_str());
      show_start_failure(checked.error().message);
      return 101;
    }
  }
  // single_ is set only when the data folder was found and claimed, so data_dir() has a value
  // here. If listening fails, the program reports it and still starts.
  if (single_) {
    auto heard = listen_for_launches(data_dir().value(), [this](std::vector<std::string> args) {
      launched_again(std::move(args));
    });
    if (!heard) std::fprintf(stderr, "quillet: %s\n", heard.error().message.c_str());
  }
  setup_web_context();

  // Set before the first window is built, as the default for windows without an icon of their own.
  // Pixels of the wrong length only mean no icon.
  if (GdkPixbuf* icon = icon_pixbuf(context_.window_icon_rgba, context_.window_icon_size)) {
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  auto main = build_window_on_ui(context_.main_window);
  if (!main) return Error{main.error().message};

  // The setup hook runs once, from inside the loop, so the main window already exists and work it
  // posts can be served. The high priority puts it ahead of normal events.
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        auto* app = static_cast<GtkApp*>(data);
        if (app->builder_.setup()) (void)app->builder_.setup()(*app);
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  gtk_main();
  // Read after the loop has ended: exit() stored the status before it posted the quit.
  return exit_status_.load();
}

}  // namespace platform::gtk
