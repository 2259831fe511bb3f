// The setup hook: tray, shortcuts and the delayed reveal of `main`.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace native {

// Runs once on the UI thread when the event loop is ready; always succeeds.
platform::Status setup_app(platform::App& app);

// Body of the reveal thread: after 500 ms, show and focus the window.
void reveal_main_window(platform::WindowPtr window);

// A later launch handed its arguments over: the main window comes up (built
// again when it was closed) and its page gets the launch's deep links as
// "deep-link://new-url".
void handle_later_launch(platform::App& app, const std::vector<std::string>& args);

}  // namespace native
