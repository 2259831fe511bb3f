// Small shared helpers: JSON alias, ids, texts and ISO dates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qs {

// Insertion-ordered, so records keep their documented field order.
using json = nlohmann::ordered_json;

// Random version-4 UUID, lower case.
std::string new_uuid();
bool is_uuid(std::string_view text);

std::string to_lower(std::string_view text);
// Strips white space at both ends, Unicode spaces (U+00A0, U+3000...) included.
std::string trim(std::string_view text);
// Number of Unicode code points of a UTF-8 text.
size_t utf8_length(std::string_view text);
// The first `count` code points of a UTF-8 text.
std::string utf8_prefix(std::string_view text, size_t count);

// "2025-03-05T01:30:00.000Z" from milliseconds since the epoch.
std::string format_iso(int64_t ms);
// ISO 8601 date or date-time (zone "Z", an offset, or none meaning UTC).
std::optional<int64_t> parse_iso(std::string_view text);

// Nesting depth and number of values of a JSON text, counted without parsing it.
struct JsonShape {
  size_t depth = 0;
  size_t values = 0;
};
JsonShape json_shape(std::string_view text);

// Compact JSON text; invalid UTF-8 is replaced, never thrown.
std::string dump(const json& value);

// A number as an integer when it holds a whole value.
json number_value(double value);

// "YYYY-MM-DD" of an instant on the machine's local calendar.
std::string local_day(int64_t ms);

}  // namespace qs
