// Chinese date phrases in a line of text, read by the same rules as the page's
// quick capture: one phrase becomes a local moment, the rest of the line the title.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qs::ai {

// UTF-8 to code points and back; a broken sequence is skipped.
std::u32string to_u32(const std::string& s);
std::string to_utf8(const std::u32string& s);

struct DatePhrase {
  int64_t at_ms = 0;
  std::string title;             // the line without the phrase; the whole line when nothing is left
  bool deadline = false;         // 前 or 之前 follows the phrase
  std::string recurrence;        // "daily", "weekly", "monthly" or empty
};

// The phrase found in `text` at the moment `now_ms`; with `base_ms`, a time of day
// alone is enough and falls on that day. Nothing when no phrase is found.
std::optional<DatePhrase> parse_date_phrase(const std::string& text, int64_t now_ms,
                                            std::optional<int64_t> base_ms = std::nullopt);

}  // namespace qs::ai
