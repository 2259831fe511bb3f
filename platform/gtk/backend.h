// The GTK 3 + WebKitGTK backend of the framework layer.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/platform.h"

namespace platform::gtk {

// "--automation" among the arguments lets WebKitWebDriver drive every window.
std::unique_ptr<Backend> make_backend(int argc, char** argv);

// Whether `dri` holds a GPU render node this process may open.
bool has_gpu_render_node(const std::filesystem::path& dri = "/dev/dri");

}  // namespace platform::gtk
