/*
 * Drives one GTK top-level window and the web view inside it, and turns their signals into window
 * events. Calls such as show or place pass through on_window, which runs them on the UI thread
 * while the window lives; close and run_script can post their work there instead. Signals come
 * back to static handlers that get the raw handle as data and report through deliver or to the
 * application object. attach must come first: it sets alive_, and on_destroy clears it, cuts the
 * signal connections and drops the widget pointers. Until show or set_focus, the page may live in
 * a separate off-screen window.
 */
#include <algorithm>
#include <cmath>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/ui_thread.h"

namespace platform::gtk {

namespace {
Error gone(const std::string& label) { return Error{"window `" + label + "` not found"}; }

// A frameless window gets thin grips along its edges and corners, above the
// page, that resize it as a frame would.
constexpr int kEdgeGrip = 5;     // logical pixels
constexpr int kCornerGrip = 12;  // logical pixels

// One grip's edge, cursor and place. GTK_ALIGN_FILL on an axis stretches the grip along it; with
// START or END the grip keeps a fixed size at that end.
struct Grip {
  GdkWindowEdge edge;
  const char* cursor;
  GtkAlign h, v;
};

// Corners last: they lie above the edges where they meet.
constexpr Grip kGrips[] = {
    {GDK_WINDOW_EDGE_NORTH, "n-resize", GTK_ALIGN_FILL, GTK_ALIGN_START},
    {GDK_WINDOW_EDGE_SOUTH, "s-resize", GTK_ALIGN_FILL, GTK_ALIGN_END},
    {GDK_WINDOW_EDGE_WEST, "w-resize", GTK_ALIGN_START, GTK_ALIGN_FILL},
    {GDK_WINDOW_EDGE_EAST, "e-resize", GTK_ALIGN_END, GTK_ALIGN_FILL},
    {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize", GTK_ALIGN_START, GTK_ALIGN_START},
    {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize", GTK_ALIGN_END, GTK_ALIGN_START},
    {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize", GTK_ALIGN_START, GTK_ALIGN_END},
    {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize", GTK_ALIGN_END, GTK_ALIGN_END},
};

// Hands the resize to the window manager; `data` carries the edge as an integer. Returning FALSE
// leaves the press to other handlers. GTK sends double and triple clicks as further events of
// other types, so the type test starts one drag per press.
gboolean on_grip_press(GtkWidget* grip, GdkEventButton* event, gpointer data) {
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  auto* window = GTK_WINDOW(gtk_widget_get_toplevel(grip));
  if (!gtk_window_get_resizable(window) || gtk_window_is_maximized(window)) return FALSE;
  auto edge = static_cast<GdkWindowEdge>(GPOINTER_TO_INT(data));
  gtk_window_begin_resize_drag(window, edge, static_cast<gint>(event->button), static_cast<gint>(event->x_root),
                               static_cast<gint>(event->y_root), event->time);
  return TRUE;
}

// The cursor belongs to the GdkWindow, which does not exist until the grip is realized, so it
// cannot be set when the grip is made. An unknown cursor name gives null, and the grip then shows
// its parent's cursor.
void on_grip_realize(GtkWidget* grip, gpointer data) {
  GdkWindow* window = gtk_widget_get_window(grip);
  GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(window), static_cast<const char*>(data));
  gdk_window_set_cursor(window, cursor);
  if (cursor) g_object_unref(cursor);
}

// Puts the view under an overlay that holds the grips. A maximized window
// shows none: it has no edge to drag.
void add_resize_grips(GtkWindow* window, WebKitWebView* view) {
  GtkWidget* overlay = gtk_overlay_new();
  // The container may hold the last reference to the view, and removing the view drops it. This
  // extra reference keeps the view alive until the overlay has taken its own.
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
  g_object_unref(view);
  for (const Grip& g : kGrips) {
    GtkWidget* grip = gtk_event_box_new();
    gtk_widget_set_name(grip, "resize-grip");
    // -1 leaves a side to the alignment. The north grip fills across, so it asks for -1 by 5; the
    // west grip fills downwards and asks for 5 by -1; a corner fills neither way and gets 12 by
    // 12.
    bool across = g.h == GTK_ALIGN_FILL, along = g.v == GTK_ALIGN_FILL;
    gtk_widget_set_size_request(grip, across ? -1 : (along ? kEdgeGrip : kCornerGrip),
                                along ? -1 : (across ? kEdgeGrip : kCornerGrip));
    gtk_widget_set_halign(grip, g.h);
    gtk_widget_set_valign(grip, g.v);
    gtk_widget_add_events(grip, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(grip, "button-press-event", G_CALLBACK(on_grip_press), GINT_TO_POINTER(g.edge));
    g_signal_connect(grip, "realize", G_CALLBACK(on_grip_realize), const_cast<char*>(g.cursor));
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), grip);
    gtk_widget_show(grip);
  }
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show(overlay);
  g_signal_connect(window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event,
                                                                 gpointer overlay) -> gboolean {
                     // Hides the grips in fullscreen as well, and shows them again once both
                     // states are gone.
                     bool shown = !(event->new_window_state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN));
                     GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
                     for (GList* c = children; c; c = c->next)
                       if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(c->data)), "resize-grip") == 0)
                         gtk_widget_set_visible(GTK_WIDGET(c->data), shown);
                     // Frees the list cells alone; the children still belong to the overlay.
                     g_list_free(children);
                     return FALSE;
                   }),
                   overlay);
}
}  // namespace

GtkWindowHandle::GtkWindowHandle(GtkApp& app, std::string label) : app_(app), label_(std::move(label)) {}

GtkWindowHandle::~GtkWindowHandle() = default;

// The first check saves a trip to the UI thread. The second is the one that counts: the window can
// be destroyed while the call waits its turn, but on_destroy runs on the UI thread too, so the
// pointer given to `op` is valid when `op` starts. `self` keeps the handle alive meanwhile, which
// the operations that capture a bare `this` rely on.
template <class T, class F>
Result<T> GtkWindowHandle::on_window(F op) {
  if (!alive_) return gone(label());
  auto self = shared_from_this();
  return ui::call([self, op]() -> Result<T> {
    if (!self->alive_) return gone(self->label());
    return op(self->window_);
  });
}

// Expects `view` to sit directly in `window`, since add_resize_grips takes it out of there. The
// handlers hold `this` without a reference, so on_destroy has to disconnect them before the handle
// can go.
void GtkWindowHandle::attach(GtkWindow* window, WebKitWebView* view) {
  window_ = window;
  view_ = view;
  // Set after both pointers, so that a thread that sees alive_ true also finds them filled.
  alive_ = true;
  if (!gtk_window_get_decorated(window) && gtk_window_get_resizable(window)) add_resize_grips(window, view);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  connect_view();
}

// Shared by attach and replace_view, so a replacement view reports to the handle as the first one
// did. It binds nothing on the view's content manager.
void GtkWindowHandle::connect_view() {
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
}

// The view's parent is the window itself or the overlay with the grips; it is remembered so that
// take_back_view can return the view to the same spot. Does nothing when the page is already off
// screen.
void GtkWindowHandle::draw_off_screen(int width, int height) {
  if (offscreen_ || !view_) return;
  view_holder_ = GTK_CONTAINER(gtk_widget_get_parent(GTK_WIDGET(view_)));
  offscreen_ = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(offscreen_), width, height);
  g_object_ref(view_);
  gtk_container_remove(view_holder_, GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(offscreen_), GTK_WIDGET(view_));
  g_object_unref(view_);
  gtk_widget_show(offscreen_);
}

void GtkWindowHandle::take_back_view() {
  if (!offscreen_) return;
  GtkWidget* offscreen = offscreen_;
  offscreen_ = nullptr;
  if (view_) {
    g_object_ref(view_);
    gtk_container_remove(GTK_CONTAINER(offscreen), GTK_WIDGET(view_));
    gtk_container_add(view_holder_, GTK_WIDGET(view_));
    g_object_unref(view_);
  }
  view_holder_ = nullptr;
  // Must come after the view has moved out: destroying a container destroys the children still in
  // it.
  gtk_widget_destroy(offscreen);
}

// Handlers on the old view and its content manager go first, so that nothing the old view does
// while it is torn down reaches this handle. While the page is off screen the parent is the
// off-screen window; the new view then goes there, and take_back_view later moves it like the old
// one.
void GtkWindowHandle::replace_view(WebKitWebView* view) {
  if (!alive_) return;
  WebKitWebView* old = view_;
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(old), this);
  g_signal_handlers_disconnect_by_data(old, this);
  // In the old one's place: the window, or what holds it with the grips.
  GtkContainer* holder = GTK_CONTAINER(gtk_widget_get_parent(GTK_WIDGET(old)));
  gtk_container_remove(holder, GTK_WIDGET(old));
  view_ = view;
  gtk_container_add(holder, GTK_WIDGET(view));
  connect_view();
}

Status GtkWindowHandle::show() {
  return on_window<std::monostate>([this](GtkWindow* w) {
    background_ = false;
    // Done before the window is shown, so that it appears with its page in place.
    take_back_view();
    gtk_widget_show(GTK_WIDGET(w));
    return std::monostate{};
  });
}

Status GtkWindowHandle::hide() {
  return on_window<std::monostate>([](GtkWindow* w) {
    gtk_widget_hide(GTK_WIDGET(w));
    return std::monostate{};
  });
}

Status GtkWindowHandle::set_focus() {
  return on_window<std::monostate>([this](GtkWindow* w) {
    background_ = false;  // presenting shows it
    take_back_view();
    gtk_window_present_with_time(w, GDK_CURRENT_TIME);
    return std::monostate{};
  });
}

Status GtkWindowHandle::minimize() {
  return on_window<std::monostate>([](GtkWindow* w) {
    gtk_window_iconify(w);
    return std::monostate{};
  });
}

Status GtkWindowHandle::unminimize() {
  return on_window<std::monostate>([](GtkWindow* w) {
    gtk_window_deiconify(w);
    return std::monostate{};
  });
}

Status GtkWindowHandle::maximize() {
  return on_window<std::monostate>([](GtkWindow* w) {
    gtk_window_maximize(w);
    return std::monostate{};
  });
}

Status GtkWindowHandle::unmaximize() {
  return on_window<std::monostate>([](GtkWindow* w) {
    gtk_window_unmaximize(w);
    return std::monostate{};
  });
}

Result<bool> GtkWindowHandle::is_maximized() {
  return on_window<bool>([](GtkWindow* w) { return static_cast<bool>(gtk_window_is_maximized(w)); });
}

Result<bool> GtkWindowHandle::is_visible() {
  return on_window<bool>([](GtkWindow* w) { return static_cast<bool>(gtk_widget_get_visible(GTK_WIDGET(w))); });
}

Result<bool> GtkWindowHandle::is_focused() {
  return on_window<bool>([](GtkWindow* w) { return static_cast<bool>(gtk_window_is_active(w)); });
}

Result<bool> GtkWindowHandle::is_minimized() {
  // Reads the state saved by on_window_state, so it is false until the window system has reported
  // the window as iconified; a call to minimize alone does not change it.
  return on_window<bool>([this](GtkWindow*) { return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0; });
}

Result<bool> GtkWindowHandle::is_always_on_top() {
  return on_window<bool>([this](GtkWindow*) { return (state_ & GDK_WINDOW_STATE_ABOVE) != 0; });
}

Status GtkWindowHandle::set_always_on_top(bool on_top) {
  return on_window<std::monostate>([on_top](GtkWindow* w) {
    // A request to the window manager; is_always_on_top changes when a state event confirms it.
    gtk_window_set_keep_above(w, on_top);
    return std::monostate{};
  });
}

Result<double> GtkWindowHandle::scale_factor() {
  return on_window<double>([](GtkWindow* w) { return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w))); });
}

Status GtkWindowHandle::start_dragging() {
  return on_window<std::monostate>([](GtkWindow* w) -> Result<std::monostate> {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return Error{"no pointer device"};
    int x = 0, y = 0;
    // No button event is at hand here, so the drag starts from the pointer's present position on
    // the screen, as if button 1 had been pressed there.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
    return std::monostate{};
  });
}

// GTK measures in logical units; the results are multiplied by the scale factor. An 800 by 600
// window at scale 2 gives width 1600 and height 1200. `inner` matters for sizes and is ignored for
// positions. The outer size is 0 by 0 before the window is realized, and the result is a JSON null
// when the window is gone.
Json GtkWindowHandle::geometry(bool inner, bool size) {
  auto r = on_window<Json>([inner, size](GtkWindow* w) {
    int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
    if (size) {
      int width = 0, height = 0;
      if (inner) {
        gtk_window_get_size(w, &width, &height);
      } else if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w))) {
        GdkRectangle frame;
        gdk_window_get_frame_extents(g, &frame);
        width = frame.width, height = frame.height;
      }
      return Json{{"height", height * scale}, {"width", width * scale}};
    }
    int x = 0, y = 0;
    gtk_window_get_position(w, &x, &y);
    return Json{{"x", x * scale}, {"y", y * scale}};
  });
  return r ? r.value() : Json(nullptr);
}

std::string GtkWindowHandle::title() {
  auto r = on_window<std::string>([](GtkWindow* w) {
    const char* t = gtk_window_get_title(w);
    return std::string(t ? t : "");
  });
  return r ? r.value() : std::string();
}

// Returns before the window has closed; Ok means that the request was queued.
Status GtkWindowHandle::close() {
  if (!alive_) return gone(label());
  auto self = shared_from_this();
  ui::post([self] {
    if (!self->alive_) return;
    // gtk_widget_destroy sends no delete-event, so on_delete will not run and the event is
    // delivered here. The handler may itself destroy the window, hence the new check of alive_
    // after it.
    self->deliver(WindowEvent{WindowEvent::Kind::CloseRequested});
    if (self->alive_) gtk_widget_destroy(GTK_WIDGET(self->window_));
  });
  return Ok();
}

Status GtkWindowHandle::place(double x, double y, double width, double height) {
  auto px = window_pixels(x), py = window_pixels(y), pw = window_pixels(width), ph = window_pixels(height);
  // Checked before the trip to the UI thread, so a bad value changes nothing. A width of 0 is
  // refused, while negative positions are allowed, as screens can lie left of or above the origin.
  if (!px || !py || !pw || !ph || *pw <= 0 || *ph <= 0) return Error{"window geometry out of range"};
  return on_window<std::monostate>([=](GtkWindow* w) {
    gtk_window_resize(w, *pw, *ph);
    // screen_rects may be called on the UI thread only, so the clamping happens inside the
    // operation.
    auto [cx, cy] = clamp_to_screens(Rect{double(*px), double(*py), double(*pw), double(*ph)}, screen_rects());
    gtk_window_move(w, static_cast<int>(cx), static_cast<int>(cy));
    return std::monostate{};
  });
}

// `done` is called on the UI thread, whether with a value or an error. On that thread the script
// is started at once; from elsewhere it is posted, so the window is checked inside `run`, when its
// turn comes.
void GtkWindowHandle::run_script(const std::string& script, std::function<void(Result<Json>)> done) {
  auto self = shared_from_this();
  auto run = [self, script, done = std::move(done)]() mutable {
    if (!self->alive_ || !self->view_) return done(gone(self->label()));
    // The C callback takes a single pointer, so `done` moves to the heap; the unique_ptr in the
    // callback frees it on both paths.
    auto* held = new std::function<void(Result<Json>)>(std::move(done));
    webkit_web_view_evaluate_javascript(
        self->view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::function<void(Result<Json>)>> fn(static_cast<std::function<void(Result<Json>)>*>(data));
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (!value) {
            std::string message = error ? error->message : "script failed";
            if (error) g_error_free(error);
            return (*fn)(Error{message});
          }
          Json out = nullptr;
          if (!jsc_value_is_undefined(value) && !jsc_value_is_null(value)) {
            char* text = jsc_value_to_json(value, 0);
            // Parses without exceptions: bad text gives a discarded value, which becomes null
            // below, as undefined does.
            if (text) out = Json::parse(text, nullptr, false);
            g_free(text);
            if (out.is_discarded()) out = nullptr;
          }
          g_object_unref(value);
          (*fn)(std::move(out));
        },
        held);
  };
  if (ui::on_ui_thread()) run();
  else ui::post(std::move(run));
}

void GtkWindowHandle::on_event(std::function<void(const WindowEvent&)> handler) {
  std::lock_guard lock(handler_mutex_);
  handler_ = std::move(handler);
}

void GtkWindowHandle::deliver(const WindowEvent& event) {
  // Called on a copy with the lock released, so the handler may call on_event without a deadlock.
  // The copy also stays valid if the handler destroys the window, which clears handler_.
  std::function<void(const WindowEvent&)> handler;
  {
    std::lock_guard lock(handler_mutex_);
    handler = handler_;
  }
  if (handler) handler(event);
}

void GtkWindowHandle::evaluate(const std::string& script) {
  if (!alive_ || !view_) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

// The first report just fills in the starting values and sends no event. At scale 2, a first
// report of (10, 20) and 800 by 600 stores 20, 40, 1600 and 1200; a later one at (15, 20) with the
// same size sends Moved with x 30 and y 40, and no Resized.
gboolean GtkWindowHandle::on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  int scale = gtk_widget_get_scale_factor(widget);
  int x = event->x * scale, y = event->y * scale, w = event->width * scale, h = event->height * scale;
  if (x != self->last_x_ || y != self->last_y_) {
    bool first = self->last_x_ == INT32_MIN;
    self->last_x_ = x, self->last_y_ = y;
    if (!first) {
      WindowEvent e{WindowEvent::Kind::Moved};
      e.x = x, e.y = y;
      self->deliver(e);
    }
  }
  if (w != self->last_w_ || h != self->last_h_) {
    bool first = self->last_w_ < 0;
    self->last_w_ = w, self->last_h_ = h;
    if (!first) {
      WindowEvent e{WindowEvent::Kind::Resized};
      e.width = w, e.height = h;
      self->deliver(e);
    }
  }
  return FALSE;
}

gboolean GtkWindowHandle::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<GtkWindowHandle*>(data)->deliver(WindowEvent{WindowEvent::Kind::CloseRequested});
  // FALSE lets GTK destroy the window, so on_destroy follows and Destroyed comes after
  // CloseRequested.
  return FALSE;  // never veto: the window goes
}

gboolean GtkWindowHandle::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  WindowEvent e{WindowEvent::Kind::Focused};
  e.focused = true;
  static_cast<GtkWindowHandle*>(data)->deliver(e);
  return FALSE;
}

gboolean GtkWindowHandle::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  WindowEvent e{WindowEvent::Kind::Focused};
  e.focused = false;
  static_cast<GtkWindowHandle*>(data)->deliver(e);
  return FALSE;
}

gboolean GtkWindowHandle::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  static_cast<GtkWindowHandle*>(data)->state_ = event->new_window_state;
  return FALSE;
}

void GtkWindowHandle::on_view_close(WebKitWebView*, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  // A close by the page skips CloseRequested; the handler hears just Destroyed.
  if (self->alive_) gtk_widget_destroy(GTK_WIDGET(self->window_));
}

void GtkWindowHandle::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document replaces the page: what the old one kept goes.
  if (event == WEBKIT_LOAD_STARTED) {
    auto* self = static_cast<GtkWindowHandle*>(data);
    self->app_.page_closed(self->label());
  }
}

void GtkWindowHandle::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                                gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  self->app_.page_closed(self->label());
  // A process ended through the API was stopped on purpose, so recovery is started for the other
  // reasons alone.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) self->app_.web_process_crashed();
}

void GtkWindowHandle::on_destroy(GtkWidget*, gpointer data) {
  auto* self = static_cast<GtkWindowHandle*>(data);
  if (!self->alive_) return;
  // Cleared first, so that calls made from the Destroyed handler fail as for a missing window, and
  // a repeated destroy signal returns above.
  self->alive_ = false;
  // window_destroyed may release the application's reference to this handle, so one is held until
  // the function ends.
  auto keep = self->shared_from_this();
  self->deliver(WindowEvent{WindowEvent::Kind::Destroyed});
  // The view and its content manager may outlive the window (WebKit keeps
  // references of its own); every handler bound to this handle goes with it.
  if (self->view_) {
    g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(self->view_), self);
    g_signal_handlers_disconnect_by_data(self->view_, self);
  }
  g_signal_handlers_disconnect_by_data(self->window_, self);
  if (self->offscreen_) {
    GtkWidget* offscreen = self->offscreen_;
    self->offscreen_ = nullptr;
    self->view_holder_ = nullptr;
    // If the window was not shown since draw_off_screen, the view is still in here and is
    // destroyed along with it.
    gtk_widget_destroy(offscreen);
  }
  self->view_ = nullptr;
  self->window_ = nullptr;
  {
    std::lock_guard lock(self->handler_mutex_);
    // Comes after Destroyed has been delivered. It frees what the handler captured, which could
    // otherwise keep this handle alive in a cycle.
    self->handler_ = nullptr;
  }
  self->app_.page_closed(self->label());
  self->app_.window_destroyed(self->label());
}

}  // namespace platform::gtk
