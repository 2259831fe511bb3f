// The setup hook: tray, shortcuts and the delayed reveal of `main`.
#pragma once

#include <functional>
#include <thread>

#include "platform/platform.h"

namespace native {

// Runs once on the UI thread when the event loop is ready; always succeeds.
platform::Status setup_app(platform::App& app);

// Body of the reveal thread: after 500 ms, show and focus the window.
void reveal_main_window(platform::WindowPtr window);

}  // namespace native
