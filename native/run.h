// Start-up: services, dispatcher, setup hook, the application context built
// on its own thread, then the framework's event loop.
#pragma once

#include <functional>

#include "platform/platform.h"

namespace native {

using ContextBuilder = std::function<platform::Context()>;

// Returns the process exit status: 0 on an exit request or when the last
// window is gone, 101 after a fatal start-up failure.
int run(platform::Backend& backend, ContextBuilder build_app_context);

}  // namespace native
