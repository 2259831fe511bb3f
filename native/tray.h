// The tray icon with its menu, and the handlers of its events.
#pragma once

#include <string>

#include "platform/platform.h"

namespace native {

// Creates and registers the tray icon; the first error met is returned.
platform::Status create_tray(platform::App& app);

// A chosen menu item: "show", "new_task", "pomodoro", "theme" or "quit".
void handle_tray_menu(platform::App& app, const std::string& id);

// A left click (press or release) shows and focuses `main`.
void handle_tray_click(platform::App& app, const platform::TrayClickEvent& event);

}  // namespace native
