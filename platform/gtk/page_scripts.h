// Scripts the backend injects into every page before the page's own.
#pragma once

#include <string>

namespace platform::gtk {

// Defines window.__QUILLET_IPC__ for the window labelled `label`.
std::string ipc_script(const std::string& label);

// Calls the page's dispatcher for one native event.
std::string event_script(const std::string& event_json, const std::string& payload_json);

}  // namespace platform::gtk
