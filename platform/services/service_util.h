// Helpers shared by the services, exposed for their tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::services {

// The shell service's default pattern for addresses it opens.
inline constexpr const char* kShellOpenPattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";
// Whether `address` matches kShellOpenPattern (\w taken in its Unicode sense).
bool shell_address_allowed(const std::string& address);

// The Exec value of a desktop entry that runs `argv`, quoted and escaped
// as desktop entries require.
Result<std::string> desktop_exec_value(const std::vector<std::string>& argv);

// $XDG_CONFIG_HOME/autostart/<identifier>.desktop (default ~/.config).
Result<std::filesystem::path> autostart_entry_path(const std::string& identifier);

// Strict base64 (RFC 4648, with padding).
std::string base64_encode(const std::string& bytes);
std::optional<std::string> base64_decode(const std::string& text);

}  // namespace platform::services
