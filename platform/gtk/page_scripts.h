// Scripts the backend injects into every page before the page's own.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace platform::gtk {

// JSON text of `value`; invalid UTF-8 is replaced rather than thrown on.
inline std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Every answer to a page call goes back as text marked '+' (JSON text of the
// value) or '-' (the refusal), through WebKit's error-message reply: the
// text goes as it is and the bridge world tells the two apart. A reply
// value would have to be built as a JavaScript string in a context of the
// UI process, where WebKit interns it; large answers interned there have
// crashed the program.
std::string answer_text(bool ok, std::string_view text);

// The script world that alone holds the page-to-native message handler.
extern const char* const kBridgeWorldName;

// Defines window.__QUILLET_IPC__ for the window labelled `label`, in the
// top frame's page world.
std::string ipc_script(const std::string& label);

// Runs in the bridge world of the top frame: passes the page's calls to the
// message handler and its answers back.
std::string bridge_world_script();

// Tells the page its window's new label (`label_json`, JSON text).
std::string relabel_script(const std::string& label_json);

// Calls the page's dispatcher for one native event.
std::string event_script(const std::string& event_json, const std::string& payload_json);

}  // namespace platform::gtk
