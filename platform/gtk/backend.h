// The GTK 3 + WebKitGTK backend of the framework layer.
#pragma once

#include <memory>

#include "platform/platform.h"

namespace platform::gtk {

// "--automation" among the arguments lets WebKitWebDriver drive every window.
std::unique_ptr<Backend> make_backend(int argc, char** argv);

}  // namespace platform::gtk
