// Scripts the backend injects into every page before the page's own.
#pragma once

#include <string>

#include "platform/platform.h"

namespace platform::gtk {

// JSON text of `value`; invalid UTF-8 is replaced rather than thrown on.
inline std::string json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Defines window.__QUILLET_IPC__ for the window labelled `label`.
std::string ipc_script(const std::string& label);

// Calls the page's dispatcher for one native event.
std::string event_script(const std::string& event_json, const std::string& payload_json);

}  // namespace platform::gtk
