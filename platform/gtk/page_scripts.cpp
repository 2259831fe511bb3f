#include "platform/gtk/page_scripts.h"

#include <glib.h>

#include <nlohmann/json.hpp>

namespace platform::gtk {

namespace {

// Page side of the bridge, in the page's own world of the top frame only.
// Calls go as JSON text in a DOM event to the bridge world, which alone
// holds the message handler; answers come back the same way.
constexpr const char* kPageBridge = R"JS((function (label) {
  if (window.__QUILLET_IPC__) return;
  var CALL = 'quillet-ipc-call', ANSWER = 'quillet-ipc-answer';
  var dispatchEvent = EventTarget.prototype.dispatchEvent;
  var pending = new Map();
  var nextId = 1;
  var listeners = new Map();
  window.addEventListener(ANSWER, function (e) {
    var text = String(e.detail);
    var cut = text.indexOf(':');
    var id = Number(text.slice(1, cut));
    var waiting = pending.get(id);
    if (!waiting) return;
    pending.delete(id);
    var body = text.slice(cut + 1);
    if (text[0] === '+') {
      var value;
      try { value = body === '' ? undefined : JSON.parse(body); } catch (err) { return waiting.reject(err); }
      waiting.resolve(value);
    } else {
      waiting.reject(body);
    }
  });
  var ipc = {
    get label() { return label; },
    invoke: function (cmd, args) {
      return new Promise(function (resolve, reject) {
        var id = nextId++;
        var text = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined || args === null ? {} : args });
        pending.set(id, { resolve: resolve, reject: reject });
        var event = new CustomEvent(CALL, { detail: text, cancelable: true });
        // The bridge world takes the call by cancelling the event.
        if (dispatchEvent.call(window, event)) {
          pending.delete(id);
          reject(new Error('native bridge unavailable'));
        }
      });
    },
    subscribe: function (event, fn) {
      var set = listeners.get(event);
      if (!set) { set = new Set(); listeners.set(event, set); }
      set.add(fn);
      return function () { set.delete(fn); };
    },
    dispatch: function (event, payload) {
      // A null event is the framework renaming the window (events are named by strings).
      if (event === null) { label = String(payload); return; }
      var set = listeners.get(event);
      if (!set) return;
      Array.from(set).forEach(function (fn) {
        try { fn(payload); } catch (e) { setTimeout(function () { throw e; }); }
      });
    }
  };
  Object.defineProperty(window, '__QUILLET_IPC__', { value: Object.freeze(ipc), writable: false, configurable: false });
}))JS";

// The bridge world: carries calls of the top frame's page to the native
// message handler, which is registered in this world only, so no frame's
// own scripts can reach it.
constexpr const char* kBridgeWorld = R"JS((function () {
  var handler = window.webkit.messageHandlers.quillet;
  var CALL = 'quillet-ipc-call', ANSWER = 'quillet-ipc-answer';
  function answer(id, ok, text) {
    window.dispatchEvent(new CustomEvent(ANSWER, { detail: (ok ? '+' : '-') + id + ':' + text }));
  }
  window.addEventListener(CALL, function (e) {
    if (typeof e.detail !== 'string') return;
    var text = e.detail;
    var id = /^\{"id":(\d+),/.exec(text);
    if (!id) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    // The native side answers through the refusal path with marked text:
    // '+' and the JSON text of the value, or '-' and the refusal. Other
    // refusals are WebKit's own; a plain value is WebKit's empty answer.
    handler.postMessage(text).then(
      function () { answer(id[1], true, ''); },
      function (error) {
        var message = String(error && error.message !== undefined ? error.message : error);
        var mark = message.charAt(0);
        if (mark === '+' || mark === '-') answer(id[1], mark === '+', message.slice(1));
        else answer(id[1], false, message);
      }
    );
  }, true);
})();
)JS";

}  // namespace

const char* const kBridgeWorldName = "quillet-bridge";

std::string answer_text(bool ok, std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  out += ok ? '+' : '-';
  // WebKit takes text that is not UTF-8 for no refusal at all. Answers are
  // JSON text made valid already; a refusal may quote anything.
  if (!ok && !g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    out += valid;
    g_free(valid);
  } else {
    out += text;
  }
  return out;
}

std::string ipc_script(const std::string& label) {
  return std::string(kPageBridge) + "(" + json_text(Json(label)) + ");\n";
}

std::string relabel_script(const std::string& label_json) {
  return "window.__QUILLET_IPC__&&window.__QUILLET_IPC__.dispatch(null," + label_json + ");";
}

std::string bridge_world_script() { return kBridgeWorld; }

std::string event_script(const std::string& event_json, const std::string& payload_json) {
  return "window.__QUILLET_IPC__&&window.__QUILLET_IPC__.dispatch(" + event_json + "," + payload_json + ");";
}

}  // namespace platform::gtk
