// Page-to-native calls: the access check, the native commands, the core
// "window", "event" and "app" operations and the services.
#include <atomic>
#include <exception>

#include "platform/gtk/gtk_app.h"
#include "platform/gtk/page_scripts.h"
#include "platform/gtk/ui_thread.h"

namespace platform::gtk {

namespace {

// Sends one answer on the UI thread and lets the reply go.
void send_answer(WebKitScriptMessageReply* reply, std::string text) {
  // Takes over one reference to the reply, so a caller that keeps using it must add its own first.
  // Posting lets any thread answer.
  ui::post([reply, text = std::move(text)] {
    // Successes go out through this call as well; the mark that answer_text puts in the text tells
    // them from failures.
    webkit_script_message_reply_return_error_message(reply, text.c_str());
    webkit_script_message_reply_unref(reply);
  });
}

// One call from a page; answered once, on the UI thread, as marked text.
class GtkInvocation final : public Invocation {
 public:
  // Holds its own reference to the reply until the destructor, since the answer may come long
  // after the page's message was handled.
  GtkInvocation(WebKitScriptMessageReply* reply, std::string command, Json args, std::string label)
      : reply_(webkit_script_message_reply_ref(reply)),
        command_(std::move(command)),
        args_(std::move(args)),
        label_(std::move(label)) {}

  // Makes sure that a call dropped by its handler still gets an answer. The last owner may be on
  // any thread, so the reference is released through the UI thread; in the unanswered case
  // send_answer takes it over, which is why none is added there.
  ~GtkInvocation() override {
    if (answered_.exchange(true)) {
      ui::post([reply = reply_] { webkit_script_message_reply_unref(reply); });
    } else {
      send_answer(reply_, answer_text(false, "the command gave no answer"));
    }
  }

  const std::string& command() const override { return command_; }
  const Json& args() const override { return args_; }
  const std::string& window_label() const override { return label_; }

  void resolve(Json value) override {
    // The exchange lets exactly one caller through: if two threads answer together, the first
    // reads false and sends, the other reads true and returns.
    if (answered_.exchange(true)) return;
    // The JSON text is made here, off the UI thread when the caller is.
    send_answer(webkit_script_message_reply_ref(reply_), answer_text(true, json_text(value)));
  }

  void reject(std::string message) override {
    if (answered_.exchange(true)) return;
    // The added reference is the one send_answer releases; the object's own stays for the
    // destructor.
    send_answer(webkit_script_message_reply_ref(reply_), answer_text(false, message));
  }

 private:
  WebKitScriptMessageReply* reply_;
  std::string command_;
  Json args_;
  std::string label_;
  std::atomic<bool> answered_{false};
};

// A missing view or one without an address counts as not local.
bool is_local_page(WebKitWebView* view) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!uri) return false;
  // The slash ends the host part, so an address that merely starts with the same characters, such
  // as the origin followed by ".example", does not match.
  std::string prefix = std::string(kLocalOrigin) + "/";
  return std::string(uri).rfind(prefix, 0) == 0;
}

// Turns the Result of a window or event operation into the call's answer; an operation without a
// value resolves to null.
template <class T>
void answer(const InvocationPtr& call, const Result<T>& r) {
  if (!r) return call->reject(r.error().message);
  if constexpr (std::is_same_v<T, std::monostate>) call->resolve(nullptr);
  else call->resolve(r.value());
}

}  // namespace

// For messages refused before a GtkInvocation exists. It replies directly, without ui::post, so it
// must run on the UI thread.
void refuse_page_call(WebKitScriptMessageReply* reply, std::string_view message) {
  webkit_script_message_reply_return_error_message(reply, answer_text(false, message).c_str());
}

void GtkApp::handle_page_call(GtkWindowHandle& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  // The bridge sends the call as JSON text: it is parsed once, here.
  Json parsed;
  // Any other kind of message leaves `parsed` null and is refused as malformed below.
  if (jsc_value_is_string(message)) {
    GBytes* bytes = jsc_value_to_string_as_bytes(message);
    gsize size = 0;
    const auto* data = static_cast<const char*>(bytes ? g_bytes_get_data(bytes, &size) : nullptr);
    // Arguments nested past the limit are refused unparsed: the parser and
    // every copy of the value would recurse as deep.
    bool too_deep = data && json_depth(std::string_view(data, size)) > kMaxArgumentDepth + 1;
    // The limit above has one extra level for the object that wraps the arguments. Malformed text
    // gives a discarded value instead of an exception.
    if (data && !too_deep) parsed = Json::parse(data, data + size, nullptr, false);
    if (bytes) g_bytes_unref(bytes);
    if (too_deep) {
      refuse_page_call(reply, "command arguments nested too deep");
      return;
    }
  }
  // The order matters: looking up "cmd" is valid only once the value is known to be an object that
  // contains it.
  if (!parsed.is_object() || !parsed.contains("cmd") || !parsed["cmd"].is_string()) {
    refuse_page_call(reply, "malformed command message");
    return;
  }
  // Missing and null arguments both become an empty object; other values, such as an array, are
  // passed on unchanged.
  Json args = parsed.contains("args") ? parsed["args"] : Json::object();
  if (args.is_null()) args = Json::object();
  // Shared, so a handler can keep the call and answer later from another thread.
  auto call = std::make_shared<GtkInvocation>(reply, parsed["cmd"].get<std::string>(), std::move(args), window.label());
  // A handler that throws rejects the call instead of unwinding into WebKit.
  try {
    // Whether the page is local is read anew for each call, as the view may have moved to another
    // address.
    dispatch(call, window, is_local_page(window.web_view()));
  } catch (const std::exception& e) {
    // Has no effect if the handler had already answered before it threw.
    call->reject(std::string("Command ") + call->command() + " failed: " + e.what());
  } catch (...) {
    call->reject(std::string("Command ") + call->command() + " failed");
  }
}

// Sends a call down one of two routes: names without the "plugin:" prefix go to the native command
// handler, the others through the access policy to the core operations and then the services.
void GtkApp::dispatch(const std::shared_ptr<Invocation>& call, GtkWindowHandle& window, bool local) {
  const std::string& cmd = call->command();
  static const std::string kPlugin = "plugin:";
  if (cmd.rfind(kPlugin, 0) != 0) {
    // Native commands are for the program's own pages only.
    if (!local) {
      call->reject("Command " + cmd + " not allowed by ACL");
      return;
    }
    // True from the handler means it has taken the call, perhaps to answer later; false, or no
    // handler at all, means the command is unknown.
    if (!builder_.command_handler() || !builder_.command_handler()(*this, call))
      call->reject("Command " + cmd + " not found");
    return;
  }
  // Without a policy, all plugin commands are refused.
  if (!context_.access_policy || !context_.access_policy->allows(cmd, window.label(), local)) {
    call->reject("Command " + cmd + " not allowed by ACL");
    return;
  }
  auto bar = cmd.find('|');
  // For "plugin:event|listen" the bar is at 12 and the prefix is 7 long, so the service is the 5
  // characters "event" and the operation starts at 13, "listen". Without a bar the operation is
  // empty.
  std::string service = cmd.substr(kPlugin.size(), bar == std::string::npos ? std::string::npos : bar - kPlugin.size());
  std::string op = bar == std::string::npos ? std::string() : cmd.substr(bar + 1);

  // The core goes first, so a service named "event", "app" or "window" sees only the operations
  // the core declines.
  if (handle_core_operation(service, op, call, window)) return;
  for (const auto& s : builder_.services()) {
    if (s->name() == service) {
      if (s->handle(*this, op, call)) return;
      // Only the first service with a matching name is asked.
      break;
    }
  }
  call->reject("Command " + cmd + " is not available on this platform");
}

// Returns true once the call has been answered, be it with a rejection, and false with the call
// untouched, so that dispatch can go on to the services.
bool GtkApp::handle_core_operation(const std::string& service, const std::string& op, const InvocationPtr& call,
                                   GtkWindowHandle& window) {
  const Json& args = call->args();
  if (service == "event") {
    if (op == "listen") {
      // Only hands out a fresh number; no listener is recorded here, so "unlisten" has nothing to
      // undo.
      call->resolve(next_listener_id_++);
    } else if (op == "unlisten") {
      call->resolve(nullptr);
    } else if (op == "emit" || op == "emit_to") {
      if (!args.contains("event") || !args["event"].is_string()) {
        // Returns true after rejecting, as false would send an already answered call on to the
        // services.
        call->reject("invalid args `event` for command `" + op + "`: expected a string");
        return true;
      }
      // An event without a payload is emitted with null.
      Json payload = args.contains("payload") ? args["payload"] : Json(nullptr);
      if (op == "emit") {
        answer(call, emit(args["event"].get<std::string>(), payload));
      } else {
        if (!args.contains("target") || !args["target"].is_string()) {
          call->reject("invalid args `target` for command `emit_to`: expected a string");
          return true;
        }
        answer(call, emit_to(args["target"].get<std::string>(), args["event"].get<std::string>(), payload));
      }
    } else {
      return false;
    }
    return true;
  }
  if (service == "app") {
    if (op == "name") call->resolve(context_.product_name);
    else if (op == "version") call->resolve(context_.version);
    else if (op == "identifier") call->resolve(context_.identifier);
    else if (op == "supports_multiple_windows") call->resolve(true);
    else return false;
    return true;
  }
  if (service == "window") {
    // Window operations act on the calling window.
    if (op == "minimize") answer(call, window.minimize());
    else if (op == "maximize") answer(call, window.maximize());
    else if (op == "unmaximize") answer(call, window.unmaximize());
    else if (op == "internal_toggle_maximize") {
      // If the state cannot be read, the window is treated as not maximized, so the toggle
      // maximizes it.
      auto m = window.is_maximized();
      answer(call, m && m.value() ? window.unmaximize() : window.maximize());
    } else if (op == "is_maximized") answer(call, window.is_maximized());
    else if (op == "is_visible") answer(call, window.is_visible());
    else if (op == "is_focused") answer(call, window.is_focused());
    else if (op == "is_minimized") answer(call, window.is_minimized());
    else if (op == "is_always_on_top") answer(call, window.is_always_on_top());
    else if (op == "close") answer(call, window.close());
    else if (op == "hide") answer(call, window.hide());
    else if (op == "show") answer(call, window.show());
    else if (op == "set_focus") answer(call, window.set_focus());
    else if (op == "start_dragging") answer(call, window.start_dragging());
    else if (op == "set_always_on_top") {
      // There is no default and no conversion: a missing value or a number such as 1 is rejected.
      if (!args.contains("value") || !args["value"].is_boolean()) {
        call->reject("invalid args `value` for command `set_always_on_top`: expected a boolean");
      } else {
        answer(call, window.set_always_on_top(args["value"].get<bool>()));
      }
    } else if (op == "scale_factor") answer(call, window.scale_factor());
    else if (op == "inner_size") call->resolve(window.geometry(true, true));
    else if (op == "outer_size") call->resolve(window.geometry(false, true));
    else if (op == "inner_position" || op == "outer_position") call->resolve(window.geometry(true, false));
    else if (op == "title") call->resolve(window.title());
    else return false;
    return true;
  }
  return false;
}

}  // namespace platform::gtk
