// Small window actions shared by the tray, the shortcuts and the setup hook.
#pragma once

#include "platform/platform.h"

namespace native {

// Shows the window, then gives it the focus; each request is made even if
// the one before failed, and failures are ignored.
inline void show_and_focus(platform::Window& window) {
  (void)window.show();
  (void)window.set_focus();
}

}  // namespace native
