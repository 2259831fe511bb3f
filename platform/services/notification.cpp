// "notification": the page's Notification object, and desktop notifications
// sent to the desktop's notification daemon over D-Bus, without waiting.
#include <gio/gio.h>
#include <unistd.h>

#include <functional>
#include <memory>

#include "platform/services.h"

namespace platform::services {

namespace {

// Replaces window.Notification. The permission settles to "denied" at once:
// pages show notifications through a native command instead.
constexpr const char* kNotificationScript = R"JS((function () {
  var permission = 'default';
  function invoke(cmd, args) {
    var ipc = window.__QUILLET_IPC__;
    if (!ipc) return Promise.reject(new Error('native bridge unavailable'));
    return ipc.invoke(cmd, args || {});
  }
  function Notification(title, options) {
    if (!(this instanceof Notification)) {
      throw new TypeError("Failed to construct 'Notification': Please use the 'new' operator.");
    }
    var opts = Object.assign({}, options || {});
    opts.title = title;
    invoke('plugin:notification|notify', { options: opts }).catch(function () {});
    this.title = String(title);
    this.body = typeof opts.body === 'string' ? opts.body : '';
    this.icon = typeof opts.icon === 'string' ? opts.icon : '';
    this.tag = typeof opts.tag === 'string' ? opts.tag : '';
    this.data = opts.data === undefined ? null : opts.data;
    this.silent = !!opts.silent;
    this.onclick = null;
    this.onclose = null;
    this.onerror = null;
    this.onshow = null;
  }
  Notification.prototype.close = function () {};
  Notification.prototype.addEventListener = function () {};
  Notification.prototype.removeEventListener = function () {};
  Notification.requestPermission = function (callback) {
    return invoke('plugin:notification|request_permission').then(function (answer) {
      permission = answer === 'prompt' || answer === 'prompt-with-rationale' ? 'default' : answer;
      if (typeof callback === 'function') callback(answer);
      return answer;
    });
  };
  Object.defineProperty(Notification, 'permission', {
    enumerable: true,
    configurable: false,
    get: function () { return permission; },
    set: function () { throw new Error('Readonly property'); }
  });
  Object.defineProperty(Notification, 'maxActions', { value: 0, enumerable: true });
  Object.defineProperty(window, 'Notification', {
    value: Notification,
    writable: true,
    configurable: true,
    enumerable: false
  });
  permission = permission === 'granted' ? 'granted' : 'denied';
})();
)JS";

// D-Bus strings must be valid UTF-8.
std::string valid_utf8(const std::string& text) {
  gchar* fixed = g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size()));
  std::string out(fixed);
  g_free(fixed);
  return out;
}

class NotificationService final : public Service {
 public:
  std::string name() const override { return "notification"; }
  std::string page_script() const override { return kNotificationScript; }
};

struct PendingNotification {
  std::string app_name, title, body;
  std::function<void(Status)> done;
};

void finish(PendingNotification* pending, GError* error, const char* fallback) {
  if (error) {
    g_dbus_error_strip_remote_error(error);
    pending->done(Error{error->message && *error->message ? error->message : fallback});
    g_error_free(error);
  } else {
    pending->done(Ok());
  }
  delete pending;
}

void on_notify_answer(GObject* bus, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
  if (reply) g_variant_unref(reply);
  finish(static_cast<PendingNotification*>(data), error, "the notification could not be shown");
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingNotification*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) return finish(pending, error, "cannot reach the session bus");
  GVariantBuilder actions, hints;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  g_variant_builder_add(&hints, "{sv}", "sender-pid", g_variant_new_int64(getpid()));
  g_dbus_connection_call(bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                         "org.freedesktop.Notifications", "Notify",
                         g_variant_new("(susssasa{sv}i)", pending->app_name.c_str(), 0u, "", pending->title.c_str(),
                                       pending->body.c_str(), &actions, &hints, -1),
                         G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, on_notify_answer, pending);
  g_object_unref(bus);
}

}  // namespace

ServicePtr notification() { return std::make_shared<NotificationService>(); }

void show_notification(const std::string& app_name, const std::string& title, const std::string& body,
                       std::function<void(Status)> done) {
  auto* pending = new PendingNotification{app_name, valid_utf8(title), valid_utf8(body), std::move(done)};
  pending->app_name = valid_utf8(pending->app_name);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, pending);
}

}  // namespace platform::services
