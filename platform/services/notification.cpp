// "notification": the page's Notification object, and desktop notifications
// shown through libnotify.
#include <libnotify/notify.h>

#include <memory>
#include <mutex>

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

class NotificationService final : public Service {
 public:
  std::string name() const override { return "notification"; }
  std::string page_script() const override { return kNotificationScript; }
};

std::mutex notify_mutex;

}  // namespace

ServicePtr notification() { return std::make_shared<NotificationService>(); }

Status show_notification(const std::string& app_name, const std::string& title, const std::string& body) {
  std::lock_guard<std::mutex> lock(notify_mutex);
  if (!notify_is_initted() && !notify_init(app_name.c_str())) {
    return Error{"cannot initialise desktop notifications"};
  }
  NotifyNotification* notification = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  if (!notification) return Error{"cannot create the notification"};
  notify_notification_set_urgency(notification, NOTIFY_URGENCY_NORMAL);
  GError* error = nullptr;
  gboolean shown = notify_notification_show(notification, &error);
  g_object_unref(notification);
  if (!shown) {
    std::string message = error ? error->message : "the notification could not be shown";
    if (error) g_error_free(error);
    return Error{message};
  }
  return Ok();
}

}  // namespace platform::services
