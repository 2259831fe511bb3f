// "shell": opens links with the desktop's default handler.
#include <gdk/gdk.h>
#include <gio/gio.h>

#include <memory>

#include "platform/services.h"
#include "platform/services/service_util.h"

namespace platform::services {

namespace {

// Clicks on links that open in a new browsing context go to the default
// handler instead of a new web view.
constexpr const char* kLinkScript = R"JS((function () {
  function isAnchor(el) {
    return el && el.nodeType === 1 && typeof el.tagName === 'string' && el.tagName.toLowerCase() === 'a';
  }
  function addressOf(anchor) {
    var attr = anchor.getAttribute('href') || anchor.getAttribute('xlink:href');
    if (!attr) return '';
    return typeof anchor.href === 'string' ? anchor.href : attr;
  }
  function targetOf(anchor) {
    if (typeof anchor.target === 'string') return anchor.target;
    return anchor.getAttribute('target') || '';
  }
  function onClick(event) {
    var el = event.target;
    while (el && !isAnchor(el)) el = el.parentNode;
    if (!el) return;
    var address = addressOf(el);
    if (!address || targetOf(el) !== '_blank') return;
    if (!/^(https?:\/\/|mailto:|tel:)/.test(address)) return;
    var ipc = window.__QUILLET_IPC__;
    if (!ipc) return;
    event.preventDefault();
    ipc.invoke('plugin:shell|open', { path: address }).catch(function (e) {
      console.error('[shell] open failed:', e);
    });
  }
  function attach() {
    document.body.addEventListener('click', onClick);
  }
  if (document.readyState === 'interactive' || document.readyState === 'complete') {
    attach();
  } else {
    window.addEventListener('DOMContentLoaded', attach);
  }
})();
)JS";

// Unicode word character, as \w of the pattern's regular-expression dialect.
bool is_word_char(gunichar c) {
  if (c < 0x80) return g_ascii_isalnum(static_cast<char>(c)) || c == '_';
  if (c == 0x200C || c == 0x200D) return true;  // join controls
  if (g_unichar_isalpha(c) || g_unichar_ismark(c)) return true;
  GUnicodeType type = g_unichar_type(c);
  return type == G_UNICODE_DECIMAL_NUMBER || type == G_UNICODE_LETTER_NUMBER || type == G_UNICODE_CONNECT_PUNCTUATION;
}

struct OpenRequest {
  InvocationPtr call;
  std::string address;
};

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<OpenRequest> request(static_cast<OpenRequest*>(data));
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri_finish(result, &error)) {
    request->call->resolve(nullptr);
    return;
  }
  std::string message = "failed to open " + request->address + ": " + (error ? error->message : "unknown error");
  if (error) g_error_free(error);
  request->call->reject(message);
}

class ShellService final : public Service {
 public:
  std::string name() const override { return "shell"; }
  std::string page_script() const override { return kLinkScript; }

  bool handle(App&, const std::string& operation, const InvocationPtr& call) override {
    if (operation != "open") return false;
    const Json& args = call->args();
    if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
      call->reject("invalid args `path` for command `open`: expected a string");
      return true;
    }
    if (args.contains("with") && !args["with"].is_null()) {
      call->reject("opening with a named program is not supported");
      return true;
    }
    std::string address = args["path"].get<std::string>();
    if (!shell_address_allowed(address)) {
      call->reject("address not allowed: " + address + " does not match " + kShellOpenPattern);
      return true;
    }
    GAppLaunchContext* context = nullptr;
    if (GdkDisplay* display = gdk_display_get_default()) {
      context = G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display));
    }
    auto* request = new OpenRequest{call, address};
    g_app_info_launch_default_for_uri_async(address.c_str(), context, nullptr, on_launched, request);
    if (context) g_object_unref(context);
    return true;
  }
};

}  // namespace

bool shell_address_allowed(const std::string& address) {
  static const char* const kPrefixes[] = {"mailto:", "tel:", "http://", "https://"};
  for (const char* prefix : kPrefixes) {
    std::string p(prefix);
    if (address.compare(0, p.size(), p) != 0) continue;
    const char* rest = address.c_str() + p.size();
    const char* end = address.c_str() + address.size();
    if (rest >= end) return false;
    gunichar c = g_utf8_get_char_validated(rest, end - rest);
    if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || !is_word_char(c)) return false;
    const char* after = g_utf8_next_char(rest);
    // ".+": at least one more character that is not a line feed.
    return after < end && *after != '\n';
  }
  return false;
}

ServicePtr shell() { return std::make_shared<ShellService>(); }

}  // namespace platform::services
