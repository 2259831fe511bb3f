/*
 * Stateless helpers for ids, UTF-8 text, ISO dates and JSON. Text functions work on bytes and tell
 * characters apart by their lead bytes, without rejecting invalid UTF-8. Instants are milliseconds
 * since 1970 in UTC; format_iso and parse_iso meet in the pair days_from_civil and
 * civil_from_days, which must stay exact inverses. Only local_day uses the machine's time zone.
 */
#include "util.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

#include <sodium.h>

namespace qs {

std::string new_uuid() {
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  // Sets the version and variant bits and keeps the rest random: 0xab in byte 6 becomes 0x4b, so
  // the third group starts with 4, and 0xff in byte 8 becomes 0xbf, so the fourth starts with 8,
  // 9, a or b.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11],
                b[12], b[13], b[14], b[15]);
  return out;
}

// Checks the shape only: dashes at four places and hex digits of either case elsewhere. Version
// and variant are not looked at.
bool is_uuid(std::string_view t) {
  if (t.size() != 36) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for negative values other than EOF, so bytes from 0x80 up need the cast
  // to unsigned char.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

namespace {

bool is_space_code(uint32_t cp) {
  if (cp < 0x80) return std::isspace(static_cast<int>(cp)) != 0;
  return cp == 0xa0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 ||
         cp == 0x2029 || cp == 0x202f || cp == 0x205f || cp == 0x3000 || cp == 0xfeff;
}

// Length of the white-space character starting at `at`, or 0.
size_t space_at(std::string_view s, size_t at) {
  // The caller must pass a position inside the text, as the first byte is read unchecked.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  if (b(at) < 0x80) return is_space_code(b(at)) ? 1 : 0;
  // Four-byte characters give 0 at once, since the listed spaces all lie below U+10000. For
  // U+3000, the bytes E3 80 80 yield 0x3, then 0xC0, then 0x3000.
  size_t n = (b(at) & 0xe0) == 0xc0 ? 2 : (b(at) & 0xf0) == 0xe0 ? 3 : 0;
  if (n == 0 || at + n > s.size()) return 0;
  uint32_t cp = b(at) & (n == 2 ? 0x1f : 0x0f);
  for (size_t i = 1; i < n; ++i) {
    if ((b(at + i) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(at + i) & 0x3f);
  }
  return is_space_code(cp) ? n : 0;
}

// Length of the white-space character ending just before `end`, or 0.
size_t space_before(std::string_view s, size_t end) {
  // Needs `end` above 0. It steps back over at most two continuation bytes, enough for the longest
  // space of three bytes.
  size_t start = end - 1;
  while (start > 0 && end - start < 3 && (static_cast<unsigned char>(s[start]) & 0xc0) == 0x80)
    --start;
  const size_t n = space_at(s, start);
  // The character found must end exactly at `end`; otherwise stray continuation bytes could be cut
  // off with a space before them.
  return start + n == end ? n : 0;
}

}  // namespace

std::string trim(std::string_view text) {
  size_t a = 0, b = text.size();
  while (a < b) {
    // For a text of nothing but spaces this loop brings a up to b, the second loop does not run,
    // and the result is empty.
    const size_t n = space_at(text, a);
    if (n == 0) break;
    a += n;
  }
  while (b > a) {
    const size_t n = space_before(text, b);
    if (n == 0 || b - n < a) break;
    b -= n;
  }
  return std::string(text.substr(a, b - a));
}

size_t utf8_length(std::string_view text) {
  size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xc0) != 0x80) ++n;
  return n;
}

std::string utf8_prefix(std::string_view text, size_t count) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80) {
      // Cuts just before the lead byte of the first character too many, so none is split: two
      // characters of "aé中" end at byte 3.
      if (n == count) return std::string(text.substr(0, i));
      ++n;
    }
  }
  return std::string(text);
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day last; January and February belong to the
  // year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Shifts the count so that 1970-01-01 is 0: it becomes year 1969 with era 4, yoe 369, doy 306
  // and doe 135080, and 4 * 146097 + 135080 = 719468.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // C++ division rounds toward zero, so negative days are shifted first to land in the era below.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days passed so far before dividing by 365; otherwise the last days of a
  // span would slip into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool read_digits(std::string_view s, size_t& pos, size_t count, int& out) {
  // On failure neither pos nor out is changed.
  if (pos + count > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += count;
  out = v;
  return true;
}

}  // namespace

std::string format_iso(int64_t ms) {
  // Rounds down for times before 1970 as well, so rem is never negative: -1 ms gives day -1 and
  // rem 86,399,999, printed as 1969-12-31T23:59:59.999Z.
  int64_t days = ms >= 0 ? ms / 86400000 : -((-ms + 86399999) / 86400000);
  int64_t rem = ms - days * 86400000;
  int64_t y;
  unsigned mo, d;
  civil_from_days(days, y, mo, d);
  const int h = static_cast<int>(rem / 3600000);
  const int mi = static_cast<int>(rem / 60000 % 60);
  const int se = static_cast<int>(rem / 1000 % 60);
  const int mss = static_cast<int>(rem % 1000);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<long long>(y), mo, d, h, mi, se, mss);
  return buf;
}

std::optional<int64_t> parse_iso(std::string_view s) {
  size_t p = 0;
  int y, mo, d;
  if (!read_digits(s, p, 4, y) || p >= s.size() || s[p++] != '-') return std::nullopt;
  if (!read_digits(s, p, 2, mo) || p >= s.size() || s[p++] != '-') return std::nullopt;
  if (!read_digits(s, p, 2, d)) return std::nullopt;
  if (mo < 1 || mo > 12 || d < 1 || d > 31) return std::nullopt;
  // Reject days the month lacks (2025-02-30).
  {
    int64_t yy;
    unsigned mm, dd;
    // The conversion there and back turns 2025-02-30 into 2025-03-02, and the changed month gives
    // it away.
    civil_from_days(days_from_civil(y, mo, d), yy, mm, dd);
    if (static_cast<int>(mm) != mo || static_cast<int>(dd) != d) return std::nullopt;
  }
  int h = 0, mi = 0, se = 0, ms = 0;
  int64_t offset_min = 0;
  // A date alone skips this block and means midnight UTC.
  if (p < s.size()) {
    if (s[p] != 'T' && s[p] != 't' && s[p] != ' ') return std::nullopt;
    ++p;
    if (!read_digits(s, p, 2, h) || p >= s.size() || s[p++] != ':') return std::nullopt;
    if (!read_digits(s, p, 2, mi)) return std::nullopt;
    if (p < s.size() && s[p] == ':') {
      ++p;
      if (!read_digits(s, p, 2, se)) return std::nullopt;
      if (p < s.size() && s[p] == '.') {
        ++p;
        size_t start = p;
        int frac = 0, digits = 0;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
          // Digits after the third are read but dropped, and fewer are padded below: .1239 gives
          // 123 ms, .5 gives 500.
          if (digits < 3) {
            frac = frac * 10 + (s[p] - '0');
            ++digits;
          }
          ++p;
        }
        if (p == start) return std::nullopt;
        while (digits < 3) {
          frac *= 10;
          ++digits;
        }
        ms = frac;
      }
    }
    if (h > 23 || mi > 59 || se > 59) return std::nullopt;
    if (p < s.size()) {
      if (s[p] == 'Z' || s[p] == 'z') {
        ++p;
      } else if (s[p] == '+' || s[p] == '-') {
        const int sign = s[p] == '-' ? -1 : 1;
        ++p;
        int oh, om = 0;
        if (!read_digits(s, p, 2, oh)) return std::nullopt;
        // Both the colon and the minutes may be absent: +08, +0800 and +08:00 each give 480
        // minutes.
        if (p < s.size() && s[p] == ':') ++p;
        if (p < s.size() && !read_digits(s, p, 2, om)) return std::nullopt;
        if (oh > 23 || om > 59) return std::nullopt;
        offset_min = sign * (oh * 60 + om);
      } else {
        return std::nullopt;
      }
    }
  }
  if (p != s.size()) return std::nullopt;
  const int64_t days = days_from_civil(y, mo, d);
  // The offset is subtracted to reach UTC: 09:30+08:00 is 01:30Z.
  return days * 86400000 + h * 3600000LL + mi * 60000LL + se * 1000LL + ms -
         offset_min * 60000;
}

JsonShape json_shape(std::string_view text) {
  JsonShape shape;
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // Skips the escaped character, so \" does not end the string. Brackets and commas inside
      // strings are not counted.
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > shape.depth) shape.depth = depth;
        // Each opening bracket and each comma adds one, so [1,{"a":2}] gives 3 values at depth 2,
        // and a lone number gives 0.
        ++shape.values;
        break;
      case ']':
      case '}':
        // depth is unsigned, so a stray closing bracket must not take it below 0.
        if (depth > 0) --depth;
        break;
      case ',': ++shape.values; break;
      default: break;
    }
  }
  return shape;
}

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json number_value(double v) {
  // Below 9.0e15, under 2^53, whole doubles are exact and fit int64_t. 3.0 is then written as 3,
  // while fractions and larger values stay doubles.
  if (std::isfinite(v) && std::floor(v) == v && std::fabs(v) < 9.0e15)
    return static_cast<int64_t>(v);
  return v;
}

std::string local_day(int64_t ms) {
  // The day can differ from the one format_iso shows: 17:00Z on March 5 is already March 6 at
  // UTC+8.
  const time_t t = static_cast<time_t>(ms / 1000);
  struct tm tmv {};
  localtime_r(&t, &tmv);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tmv);
  return buf;
}

}  // namespace qs
