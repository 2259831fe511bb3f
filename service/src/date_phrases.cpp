/*
 * Finds a Chinese date or time phrase in a text and turns it into a local moment, a title with the
 * phrase cut out, and optional deadline and recurrence marks. The text is decoded to code points
 * first, so indexes and lengths count characters, not bytes. Small readers each return the index
 * after what they read, or npos, and the patterns chain them. Each pattern reports its leftmost
 * match, parse_date_phrase keeps the longest of these, and a clock time elsewhere in the text may
 * then refine the hour. Calendar arithmetic is left to mktime in the process's time zone.
 */
#include "date_phrases.hpp"

#include <algorithm>
#include <ctime>
#include <utility>
#include <vector>

namespace qs::ai {

// The top bits of the lead byte give the length, and each following byte adds six bits: E5 8D 81
// becomes U+5341, 十. A byte that can't lead is skipped, and a sequence cut off by the end of the
// text stops the decoding.
std::u32string to_u32(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    size_t len;
    if (c < 0x80) { cp = c; len = 1; }
    else if ((c >> 5) == 0x6) { cp = c & 0x1f; len = 2; }
    else if ((c >> 4) == 0xe) { cp = c & 0x0f; len = 3; }
    else if ((c >> 3) == 0x1e) { cp = c & 0x07; len = 4; }
    else { ++i; continue; }
    if (i + len > s.size()) break;
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string to_utf8(const std::u32string& s) {
  std::string out;
  for (char32_t cp : s) {
    if (cp < 0x80) out.push_back(static_cast<char>(cp));
    else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
    }
  }
  return out;
}

namespace {

using Text = std::u32string;

// Besides the ASCII blanks this takes the no-break space and the full-width space U+3000, which is
// common in Chinese text.
bool is_space(char32_t c) {
  return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) ||
         c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000 || c == 0xfeff;
}
bool is_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool in(char32_t c, const char32_t* set) { return Text(set).find(c) != Text::npos; }
// The numerals of an hour or a count; 零 only starts a minute.
bool is_cn_numeral(char32_t c) { return in(c, U"一二两三四五六七八九十"); }

// Returns -1 for anything that isn't a digit, including 十, which chinese_number handles as a
// multiplier.
int digit_value(char32_t c) {
  switch (c) {
    case U'零': return 0;
    case U'一': return 1;
    case U'二': case U'两': return 2;
    case U'三': return 3;
    case U'四': return 4;
    case U'五': return 5;
    case U'六': return 6;
    case U'七': return 7;
    case U'八': return 8;
    case U'九': return 9;
    default: return is_digit(c) ? static_cast<int>(c - U'0') : -1;
  }
}

// In 二十三, 二 sets current to 2, 十 turns it into a total of 20, and 三 is added at the end: 23. A
// leading 十 counts as 10, so 十五 is 15. Empty text gives 0.
int64_t chinese_number(const Text& t) {
  if (!t.empty() && std::all_of(t.begin(), t.end(), is_digit)) {
    int64_t v = 0;
    for (char32_t c : t) v = v * 10 + (c - U'0');
    return v;
  }
  int64_t total = 0, current = 0;
  for (char32_t c : t) {
    if (c == U'十') {
      total += current == 0 ? 10 : current * 10;
      current = 0;
    } else if (int d = digit_value(c); d >= 0 && !is_digit(c)) {
      current = current * 10 + d;
    }
  }
  return total + current;
}

// i may equal s.size(), where no word matches, but must not exceed it, or compare throws.
bool starts_with(const Text& s, size_t i, const char32_t* word) {
  const Text w(word);
  return s.compare(i, w.size(), w) == 0;
}

// The first of the words found at i, as its length; 0 when none is.
size_t word_at(const Text& s, size_t i, std::initializer_list<const char32_t*> words) {
  // The first hit wins, so a word that begins with another must be listed before it, as 分钟 before
  // 分.
  for (const char32_t* w : words)
    if (starts_with(s, i, w)) return Text(w).size();
  return 0;
}

size_t spaces(const Text& s, size_t i) {
  size_t j = i;
  while (j < s.size() && is_space(s[j])) ++j;
  return j;
}

// A numeral where no other numeral stands before it: two digits or three Chinese
// characters at most. Its end, or npos.
size_t numeral(const Text& s, size_t i, Text* token) {
  if (i >= s.size()) return Text::npos;
  // Keeps a scan from starting inside a longer number: 123天后 gives no match, where otherwise 23天后
  // would be read out of it.
  if (i > 0 && (is_digit(s[i - 1]) || is_cn_numeral(s[i - 1]) || s[i - 1] == U'零')) return Text::npos;
  size_t j = i;
  if (is_digit(s[i])) {
    while (j < s.size() && is_digit(s[j]) && j - i < 2) ++j;
  } else {
    while (j < s.size() && is_cn_numeral(s[j]) && j - i < 3) ++j;
  }
  if (j == i) return Text::npos;
  *token = s.substr(i, j - i);
  return j;
}

// 点 (点钟), 时, : or ：; its end, or npos.
size_t separator(const Text& s, size_t i) {
  if (i >= s.size()) return Text::npos;
  // 点钟 is taken whole so that 钟 doesn't stay behind in the title.
  if (s[i] == U'点') return (i + 1 < s.size() && s[i + 1] == U'钟') ? i + 2 : i + 1;
  if (s[i] == U'时' || s[i] == U':' || s[i] == U'：') return i + 1;
  return Text::npos;
}

// A minute: digits, 半, a Chinese run before 分, or a run that reads only as a
// minute (零五, 十五, 二十). Its end, or npos.
size_t minute(const Text& s, size_t i, Text* token) {
  if (i >= s.size()) return Text::npos;
  size_t j = i;
  if (is_digit(s[i])) {
    while (j < s.size() && is_digit(s[j]) && j - i < 2) ++j;
  } else if (s[i] == U'半') {
    j = i + 1;
  } else {
    auto cn = [&](size_t k) { return k < s.size() && (is_cn_numeral(s[k]) || s[k] == U'零'); };
    size_t k = i;
    while (cn(k) && k - i < 3) ++k;
    auto digit19 = [&](size_t p) { return p < s.size() && in(s[p], U"一二三四五六七八九"); };
    // Before 分 a run of numerals is surely the minute. Without it, only the shapes below are
    // accepted, because in 八点三个人 the 三 belongs to the words that follow.
    if (k > i && k < s.size() && s[k] == U'分') {
      j = k;
    } else if (s[i] == U'零' && digit19(i + 1)) {
      j = i + 2;
    } else {
      // Accepts an optional 一 to 五, then 十, then an optional 一 to 九: 二十五 is taken whole, 十 also
      // stands alone, and a lone 三 is refused.
      size_t p = i;
      if (in(s[p], U"一二三四五") && p + 1 < s.size() && s[p + 1] == U'十') ++p;
      if (s[p] != U'十') return Text::npos;
      j = p + 1;
      if (digit19(j)) ++j;
    }
  }
  *token = s.substr(i, j - i);
  return j;
}

const std::initializer_list<const char32_t*> kPeriods = {U"上午", U"下午", U"晚上", U"凌晨", U"早晨",
                                                         U"清晨", U"早上", U"中午", U"傍晚"};

// Supplies the hour when a phrase names a period but no clock time, as in 明天下午, which becomes
// 14:00.
int period_default_hour(const Text& p) {
  if (p == U"凌晨") return 5;
  if (p == U"早晨" || p == U"清晨" || p == U"早上") return 8;
  if (p == U"上午") return 9;
  if (p == U"中午") return 12;
  if (p == U"下午") return 14;
  if (p == U"傍晚") return 18;
  return 20;  // 晚上
}

// Moves a spoken hour onto the 24-hour clock: 下午3点 is 15, 中午1点 is 13 while 中午11点 stays 11, and
// 凌晨12点 is 0. 晚上12点 becomes 24, the midnight that ends the day, and make_local carries it into the
// next date.
int64_t adjust_hour(int64_t hour, const Text& period) {
  if ((period == U"下午" || period == U"晚上" || period == U"傍晚") && hour < 12) return hour + 12;
  if (period == U"中午" && hour < 6) return hour + 12;
  if (period == U"晚上" && hour == 12) return 24;
  if (period == U"凌晨" && hour >= 12) return hour - 12;
  return hour;
}

int64_t read_minute(const Text& token) {
  if (token.empty()) return 0;
  if (token == U"半") return 30;
  return chinese_number(token);
}

// A time of day at i: hour, separator, optional minute, optional 分.
struct Clock {
  Text hour, minute;
  // Callers must test this first: when it is npos no time was read, though hour may already hold a
  // numeral.
  size_t end = Text::npos;
};

Clock clock_at(const Text& s, size_t i) {
  Clock c;
  size_t j = numeral(s, i, &c.hour);
  if (j == Text::npos) return c;
  j = separator(s, j);
  if (j == Text::npos) return c;
  // When no minute follows, j stays just behind the separator and the empty text later reads as 0,
  // so 3点开会 is 3:00.
  if (size_t k = minute(s, j, &c.minute); k != Text::npos) j = k;
  if (j < s.size() && s[j] == U'分') ++j;
  c.end = j;
  return c;
}

// ---- local time ----

struct Local {
  int year, month, day;  // month 1-12
  int weekday;           // Monday 1 ... Sunday 7
};

Local local_of(int64_t ms) {
  // Division rounds towards zero, so a negative moment with a remainder needs one second less: -1
  // ms belongs to second -1, not 0.
  const time_t t = static_cast<time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  struct tm v {};
  localtime_r(&t, &v);
  // tm_wday counts Sunday as 0; making it 7 lets weekdays be subtracted in a week that starts on
  // Monday.
  return {v.tm_year + 1900, v.tm_mon + 1, v.tm_mday, v.tm_wday == 0 ? 7 : v.tm_wday};
}

bool is_clock(int64_t hour, int64_t minute) { return hour >= 0 && hour <= 24 && minute >= 0 && minute <= 59; }

// The local moment of the fields; day and month run over as the calendar does.
std::optional<int64_t> make_local(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute) {
  // The wide limits are deliberate room for overrun: day 45 of January is passed on as it is, and
  // mktime makes it 14 February.
  if (!is_clock(hour, minute) || day < -100000 || day > 100000 || month < -1200 || month > 1200) return std::nullopt;
  struct tm v {};
  v.tm_year = static_cast<int>(year - 1900);
  v.tm_mon = static_cast<int>(month - 1);
  v.tm_mday = static_cast<int>(day);
  v.tm_hour = static_cast<int>(hour);
  v.tm_min = static_cast<int>(minute);
  // Leaves it to mktime to decide whether summer time applies on that date, so 9:00 means 9:00 on
  // the wall clock.
  v.tm_isdst = -1;
  const time_t t = mktime(&v);
  if (t == static_cast<time_t>(-1)) return std::nullopt;
  return static_cast<int64_t>(t) * 1000;
}

std::optional<int64_t> days_on_at(int64_t now, int64_t days, int64_t hour, int64_t minute) {
  const Local d = local_of(now);
  // The days are added to the calendar day and not as 24-hour steps, so a clock change in between
  // doesn't shift the hour.
  return make_local(d.year, d.month, d.day + days, hour, minute);
}

// ---- the patterns ----

struct Found {
  int64_t at = 0;
  size_t index = 0, length = 0;
  // True when the phrase itself settled the time of day. A deadline whose time is still the
  // default is moved to 18:00.
  bool timed = false;
};

// The leftmost place where `match` finds a phrase that gives a moment.
template <typename Match>
std::optional<Found> leftmost(const Text& s, Match match) {
  for (size_t i = 0; i < s.size(); ++i) {
    // A matcher must set end whenever it returns a moment, because the length is computed from it.
    // The first position that succeeds ends the scan.
    size_t end = Text::npos;
    bool timed = false;
    if (auto at = match(i, &end, &timed)) return Found{*at, i, end - i, timed};
  }
  return std::nullopt;
}

// Words such as 今晚 carry their period inside them, so 今晚8点 comes out as 20:00. 今天, 明天 and the like
// give null.
const char32_t* day_word_period(const Text& w) {
  if (w == U"今晚" || w == U"明晚") return U"晚上";
  if (w == U"今早" || w == U"明早") return U"早上";
  if (w == U"今晨" || w == U"明晨") return U"清晨";
  return nullptr;
}

// 今天/明天... [的 ]* [period ]* [time]
std::optional<Found> day_word_phrase(const Text& s, int64_t now, bool today) {
  return leftmost(s, [&](size_t i, size_t* end, bool* timed) -> std::optional<int64_t> {
    size_t len = today ? word_at(s, i, {U"今天", U"今晚", U"今早", U"今晨"})
                       : word_at(s, i, {U"大后天", U"后天", U"明天", U"明早", U"明晚", U"明晨"});
    if (!len) return std::nullopt;
    const Text word = s.substr(i, len);
    size_t j = i + len;
    while (j < s.size() && (s[j] == U'的' || is_space(s[j]))) ++j;
    Text period;
    if (size_t p = word_at(s, j, kPeriods)) {
      period = s.substr(j, p);
      j = spaces(s, j + p);
    }
    // A period written after the word takes precedence; the implied one only fills the gap.
    if (period.empty())
      if (const char32_t* implied = day_word_period(word)) period = implied;
    const Clock c = clock_at(s, j);
    if (c.end != Text::npos) j = c.end;
    const bool has_hour = c.end != Text::npos;
    // 今天 alone doesn't say when, so it is no match, whereas 明天 alone means 9:00 tomorrow.
    if (today && period.empty() && !has_hour) return std::nullopt;
    // For 明天下午3点半 the hour 3 becomes 15 through 下午, 半 gives minute 30, and days is 1: tomorrow at
    // 15:30.
    const int64_t hour = has_hour ? adjust_hour(chinese_number(c.hour), period)
                                  : (period.empty() ? 9 : period_default_hour(period));
    const int64_t minute = has_hour ? read_minute(c.minute) : 0;
    const int days = word == U"大后天" ? 3 : word == U"后天" ? 2 : today ? 0 : 1;
    *end = j;
    *timed = has_hour || !period.empty();
    return days_on_at(now, days, hour, minute);
  });
}

std::vector<std::optional<Found>> all_patterns(const Text& s, int64_t now) {
  std::vector<std::optional<Found>> out;
  out.push_back(day_word_phrase(s, now, true));
  out.push_back(day_word_phrase(s, now, false));
  // n 天后
  out.push_back(leftmost(s, [&](size_t i, size_t* end, bool*) -> std::optional<int64_t> {
    Text n;
    size_t j = numeral(s, i, &n);
    if (j == Text::npos) return std::nullopt;
    j = spaces(s, j);
    if (!starts_with(s, j, U"天后")) return std::nullopt;
    *end = j + 2;
    return days_on_at(now, chinese_number(n), 9, 0);
  }));
  // [下|下下](周|星期|礼拜) weekday
  out.push_back(leftmost(s, [&](size_t i, size_t* end, bool*) -> std::optional<int64_t> {
    // next is both the number of 下 characters in front and the number of weeks to add, so 下下周五
    // lies two weeks on; 0 stands for no prefix.
    for (size_t next : {size_t{2}, size_t{1}, size_t{0}}) {
      if (next == 2 && !starts_with(s, i, U"下下")) continue;
      if (next == 1 && !starts_with(s, i, U"下")) continue;
      size_t j = i + next;
      const size_t w = word_at(s, j, {U"周", U"星期", U"礼拜"});
      if (!w || j + w >= s.size()) continue;
      const char32_t c = s[j + w];
      if (!in(c, U"一二三四五六七日天1234567")) continue;
      const int target = (c == U'日' || c == U'天') ? 7 : digit_value(c);
      const int current = local_of(now).weekday;
      // On a Wednesday (3), 周五 is 5 - 3 = 2 days ahead, 周一 has gone by and is 7 + 1 - 3 = 5 days
      // ahead, and 下周五 is 7 + 5 - 3 = 9. Today's own weekday without a prefix means a week from
      // now.
      const int weeks = next ? static_cast<int>(next) : (target <= current ? 1 : 0);
      *end = j + w + 1;
      return days_on_at(now, weeks * 7 + target - current, 9, 0);
    }
    return std::nullopt;
  }));
  // month 月 day [日|号]
  out.push_back(leftmost(s, [&](size_t i, size_t* end, bool*) -> std::optional<int64_t> {
    Text m, d;
    size_t j = numeral(s, i, &m);
    if (j == Text::npos) return std::nullopt;
    j = spaces(s, j);
    if (j >= s.size() || s[j] != U'月') return std::nullopt;
    j = numeral(s, spaces(s, j + 1), &d);
    if (j == Text::npos) return std::nullopt;
    j = spaces(s, j);
    if (j < s.size() && (s[j] == U'日' || s[j] == U'号')) ++j;
    const int64_t month = chinese_number(m), day = chinese_number(d);
    // Returning nothing lets the scan go on to later positions. 13月5日 still finds no match, since
    // numeral won't start at the 3.
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    const Local today = local_of(now);
    auto at = make_local(today.year, month, day, 9, 0);
    // A date whose 9:00 has already passed is taken to mean next year.
    if (at && *at < now) at = make_local(today.year + 1, month, day, 9, 0);
    *end = j;
    return at;
  }));
  // n 小时/分钟/分/钟头 后, 半小时后, 一个半小时后
  out.push_back(leftmost(s, [&](size_t i, size_t* end, bool* timed) -> std::optional<int64_t> {
    // A double, to hold halves: for 一个半小时后, 一 gives 1, 个 is skipped and 半 adds 0.5, so the result
    // is 5400000 ms, or 90 minutes, from now.
    double n = 0;
    size_t j;
    Text count;
    if (size_t k = numeral(s, i, &count); k != Text::npos) {
      n = static_cast<double>(chinese_number(count));
      j = spaces(s, k);
      if (j < s.size() && s[j] == U'个') j = spaces(s, j + 1);
      if (j < s.size() && s[j] == U'半') n += 0.5, ++j;
    } else if (s[i] == U'半') {
      n = 0.5;
      j = spaces(s, i + 1);
      if (j < s.size() && s[j] == U'个') ++j;
    } else {
      return std::nullopt;
    }
    j = spaces(s, j);
    // 分钟 must come before 分; otherwise 分 would match in 5分钟后 and the test for 后 would meet 钟.
    const size_t u = word_at(s, j, {U"小时", U"分钟", U"分", U"钟头"});
    if (!u || !starts_with(s, j + u, U"后")) return std::nullopt;
    const bool hours = starts_with(s, j, U"小时") || starts_with(s, j, U"钟头");
    *end = j + u + 1;
    *timed = true;
    return now + static_cast<int64_t>(n * (hours ? 60 : 1) * 60000);
  }));
  // 每天 | 每周 [周] weekday | 每月 [day [日|号]]
  out.push_back(leftmost(s, [&](size_t i, size_t* end, bool*) -> std::optional<int64_t> {
    if (starts_with(s, i, U"每天")) {
      *end = i + 2;
      return days_on_at(now, 1, 9, 0);
    }
    if (starts_with(s, i, U"每周")) {
      size_t j = spaces(s, i + 2);
      *end = j;
      // w may be 0, so the weekday can follow 每周 directly, as in 每周五, or after a repeated week
      // word.
      const size_t w = word_at(s, j, {U"周", U"星期", U"礼拜"});
      const size_t at = j + w;
      if (at < s.size() && in(s[at], U"一二三四五六七日天1234567")) {
        const int target = (s[at] == U'日' || s[at] == U'天') ? 7 : digit_value(s[at]);
        *end = at + 1;
        // On a Wednesday, 每周一 gives (1 - 3 + 7) % 7 = 5 days. The same weekday gives 0 and so
        // means today, unlike in the plain weekday pattern.
        return days_on_at(now, (target - local_of(now).weekday + 7) % 7, 9, 0);
      }
      return days_on_at(now, 1, 9, 0);
    }
    if (starts_with(s, i, U"每月")) {
      size_t j = spaces(s, i + 2);
      Text d;
      if (size_t k = numeral(s, j, &d); k != Text::npos) {
        k = spaces(s, k);
        if (k < s.size() && (s[k] == U'日' || s[k] == U'号')) ++k;
        const int64_t day = chinese_number(d);
        if (day < 1 || day > 31) return std::nullopt;
        const Local today = local_of(now);
        auto at = make_local(today.year, today.month, day, 9, 0);
        // In December the month becomes 13, which mktime carries into January.
        if (at && *at < now) at = make_local(today.year, today.month + 1, day, 9, 0);
        *end = k;
        return at;
      }
      *end = j;
      return days_on_at(now, 1, 9, 0);
    }
    return std::nullopt;
  }));
  return out;
}

// [period] hour separator [minute] [分] on the day of `day_ms`.
std::optional<Found> time_of_day(const Text& s, int64_t day_ms) {
  return leftmost(s, [&](size_t i, size_t* end, bool* timed) -> std::optional<int64_t> {
    Text period;
    Clock c;
    // The period counts only if a clock time follows it. As the scan runs from the left, 下午3点 is
    // met at 下 and read with its period before the bare 3点 is reached.
    if (size_t p = word_at(s, i, kPeriods)) {
      c = clock_at(s, spaces(s, i + p));
      if (c.end != Text::npos) period = s.substr(i, p);
    }
    if (c.end == Text::npos) {
      c = clock_at(s, i);
      if (c.end == Text::npos) return std::nullopt;
      // 快一点, 早一点, 有一点: "a little", not one o'clock.
      if (c.hour == U"一" && i > 0 && in(s[i - 1], U"快慢多少早晚好大小高低轻重近远差有稍再些"))
        return std::nullopt;
    }
    // Only the calendar day of day_ms is used; its own time of day is replaced.
    const Local d = local_of(day_ms);
    *end = c.end;
    *timed = true;
    return make_local(d.year, d.month, d.day, adjust_hour(chinese_number(c.hour), period),
                      read_minute(c.minute));
  });
}

// With also_de set, 的 is stripped at both ends too: cutting 周五 out of 周五的会议 leaves 的会议, which
// becomes 会议.
Text trim_text(Text t, bool also_de) {
  auto drop = [&](char32_t c) { return is_space(c) || (also_de && c == U'的'); };
  size_t a = 0, b = t.size();
  while (a < b && drop(t[a])) ++a;
  while (b > a && drop(t[b - 1])) --b;
  return t.substr(a, b - a);
}

}  // namespace

// For 周五下午3点前交报告, the weekday pattern wins with 周五, time_of_day adds 下午3点 on that Friday, 前 makes
// it a deadline, and the title left over is 交报告.
std::optional<DatePhrase> parse_date_phrase(const std::string& text, int64_t now_ms,
                                            std::optional<int64_t> base_ms) {
  const Text s = to_u32(text);
  if (s.empty()) return std::nullopt;

  std::optional<Found> winner;
  // The longest match wins: in 每周五 the weekday pattern finds 周五, but the recurring pattern covers
  // all three characters. On a tie the earlier pattern stays.
  for (const auto& r : all_patterns(s, now_ms))
    if (r && (!winner || r->length > winner->length)) winner = r;

  std::vector<std::pair<size_t, size_t>> spans;
  int64_t at;
  bool timed;
  if (!winner) {
    // A bare time such as 3点 names no day, so it counts only when the caller supplies one.
    if (!base_ms) return std::nullopt;
    winner = time_of_day(s, *base_ms);
    if (!winner) return std::nullopt;
    at = winner->at;
    timed = true;
    spans.emplace_back(winner->index, winner->length);
  } else {
    at = winner->at;
    timed = winner->timed;
    spans.emplace_back(winner->index, winner->length);
    // A time inside the winning phrase was read with it (今晚8点 stays in the evening).
    if (auto refined = time_of_day(s, winner->at);
        refined && !(refined->index < winner->index + winner->length &&
                     winner->index < refined->index + refined->length)) {
      // refined->at already lies on the winner's day, so replacing the moment changes only the
      // time.
      at = refined->at;
      timed = true;
      spans.emplace_back(refined->index, refined->length);
    }
  }

  // 周五前, 明天下午3点之前: a deadline.
  DatePhrase out;
  // The loop walks a copy because its body appends to spans.
  for (const auto& [index, length] : std::vector(spans)) {
    const size_t after = index + length;
    const size_t w = word_at(s, after, {U"之前", U"以前", U"前"});
    if (w) {
      out.deadline = true;
      spans.emplace_back(after, w);
      break;
    }
  }
  if (out.deadline && !timed) {
    // A deadline given as a day alone means the end of the working day: 周五前 moves from Friday 9:00
    // to Friday 18:00.
    const Local d = local_of(at);
    at = make_local(d.year, d.month, d.day, 18, 0).value_or(at);
  }

  // Cutting from the back keeps the indexes of the earlier spans valid.
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  Text title = s;
  for (const auto& [index, length] : spans) title.erase(index, length);
  title = trim_text(title, true);
  // When the phrase was the whole text, the title falls back to that text and isn't left empty.
  if (title.empty()) title = trim_text(s, false);

  out.at_ms = at;
  out.title = to_utf8(title);
  // The search covers the whole text, not just the winning phrase, and the first of the three
  // words in this order decides.
  if (s.find(U"每天") != Text::npos) out.recurrence = "daily";
  else if (s.find(U"每周") != Text::npos) out.recurrence = "weekly";
  else if (s.find(U"每月") != Text::npos) out.recurrence = "monthly";
  return out;
}

}  // namespace qs::ai
