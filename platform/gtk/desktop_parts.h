// Desktop pieces of the GTK backend: tray icon and global shortcuts.
// Both must be called on the UI thread.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace platform::gtk {

// Creates and registers the tray icon; it stays until the process ends.
Status create_tray(App& app, TrayConfig config);

// Starts a global-shortcut service whose presses reach `handler` on the UI thread.
Result<std::shared_ptr<ShortcutService>> create_shortcut_service(App& app, ShortcutHandler handler);

}  // namespace platform::gtk
