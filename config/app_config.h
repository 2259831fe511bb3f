// The application's compiled-in configuration: identity, package
// information, the configured main window, icon and plugin configuration.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace config {

inline constexpr const char* kProductName = "岚笺 Quillet";
inline constexpr const char* kVersion = "0.2.0";
inline constexpr const char* kIdentifier = "com.quillet.app";
inline constexpr const char* kDescription = "岚笺 Quillet - 把任务钉在桌面上";
inline constexpr const char* kPackageName = "quillet-desktop";

// The configured window `main`.
platform::WindowConfig main_window_config();

// The default window icon: 32 x 32 RGBA, 4,096 bytes, rows from the top.
std::vector<uint8_t> default_window_icon();

// The immutable application context handed to the framework.
platform::Context build_app_context();

}  // namespace config
