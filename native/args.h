// Reading a command's JSON arguments by key. Each reader fails with a text
// that names the key and the command.
#pragma once

#include <optional>
#include <string>

#include "platform/platform.h"

namespace native::args {

// A JSON string; required.
platform::Result<std::string> text(const platform::Json& args, const std::string& key, const std::string& command);
// A JSON string, or null / an absent key for none.
platform::Result<std::optional<std::string>> optional_text(const platform::Json& args, const std::string& key,
                                                           const std::string& command);
// JSON true or false; required.
platform::Result<bool> boolean(const platform::Json& args, const std::string& key, const std::string& command);
// A JSON number read as a double, or null / an absent key for none.
platform::Result<std::optional<double>> optional_number(const platform::Json& args, const std::string& key,
                                                        const std::string& command);

}  // namespace native::args
