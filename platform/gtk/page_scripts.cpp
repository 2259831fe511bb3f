#include "platform/gtk/page_scripts.h"

#include <nlohmann/json.hpp>

namespace platform::gtk {

std::string ipc_script(const std::string& label) {
  return R"JS((function () {
  if (window.__QUILLET_IPC__) return;
  var handler = window.webkit.messageHandlers.quillet;
  var listeners = new Map();
  var ipc = {
    label: )JS" + json_text(Json(label)) + R"JS(,
    invoke: function (cmd, args) {
      return handler.postMessage({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    },
    subscribe: function (event, fn) {
      var set = listeners.get(event);
      if (!set) { set = new Set(); listeners.set(event, set); }
      set.add(fn);
      return function () { set.delete(fn); };
    },
    dispatch: function (event, payload) {
      var set = listeners.get(event);
      if (!set) return;
      Array.from(set).forEach(function (fn) {
        try { fn(payload); } catch (e) { setTimeout(function () { throw e; }); }
      });
    }
  };
  Object.defineProperty(window, '__QUILLET_IPC__', { value: Object.freeze(ipc), writable: false, configurable: false });
})();
)JS";
}

std::string event_script(const std::string& event_json, const std::string& payload_json) {
  return "window.__QUILLET_IPC__&&window.__QUILLET_IPC__.dispatch(" + event_json + "," + payload_json + ");";
}

}  // namespace platform::gtk
