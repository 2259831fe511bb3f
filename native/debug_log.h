// The debug log: quillet-debug.log in the data folder, one line per call.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace native {

// "[<unix seconds>] [<level>] <message>\n"; a clock before 1970 gives 0.
std::string format_debug_log_line(int64_t unix_seconds, const std::string& level, const std::string& message);

// Appends one line; never fails towards its caller.
void write_debug_log(platform::App& app, const std::string& level, const std::string& message);

// `text` for a place inside a line: backslash, carriage return and line
// feed escaped, so that a page's value (a task id) cannot start a line.
std::string log_field(const std::string& text);

inline void log_info(platform::App& app, const std::string& message) { write_debug_log(app, "INFO", message); }

}  // namespace native
