// The service reads date phrases as the page's quick capture does: the same table of
// phrases (tests/shared/date_phrases.json) runs against both.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "date_phrases.hpp"

namespace {

using nlohmann::json;

// Runs a shared table of phrases and a few extreme lines through qs::ai::parse_date_phrase and
// compares the resulting moments as local wall-clock text. The zone is pinned for each test
// because wall_clock and wall_text both depend on the process-wide TZ setting. wall_clock turns
// the table's text into the milliseconds the parser takes, and wall_text turns its answer back, so
// a mismatch prints as a readable date.
class DatePhrasesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before setenv, which may invalidate the pointer from getenv. If saved_
    // stays without a value, TZ was unset and TearDown unsets it again.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
  }
  void TearDown() override {
    if (saved_) setenv("TZ", saved_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

  // "2025-03-05 08:30[:15]" as a local moment in milliseconds.
  static int64_t wall_clock(const std::string& text) {
    struct tm v {};
    int sec = 0;
    const int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &v.tm_year, &v.tm_mon, &v.tm_mday, &v.tm_hour,
                              &v.tm_min, &sec);
    EXPECT_GE(n, 5) << text;
    v.tm_year -= 1900;
    v.tm_mon -= 1;
    v.tm_sec = sec;
    // -1 lets mktime work out daylight saving itself. For "2025-03-05 08:30" sscanf fills five
    // fields, sec stays 0, tm_year becomes 125 and tm_mon 2.
    v.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&v)) * 1000;
  }

  static std::string wall_text(int64_t ms) {
    const time_t t = static_cast<time_t>(ms / 1000);
    struct tm v {};
    localtime_r(&t, &v);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &v);
    return buf;
  }

  std::optional<std::string> saved_;
};

TEST_F(DatePhrasesTest, SharedTableOfPhrases) {
  std::ifstream in(QUILLET_SHARED_TEST_DATA "/date_phrases.json");
  ASSERT_TRUE(in) << "the shared table of phrases";
  const json table = json::parse(in);
  ASSERT_GT(table["cases"].size(), 50u);
  for (const json& c : table["cases"]) {
    const std::string line = c["line"];
    SCOPED_TRACE(line);
    const int64_t now = wall_clock(c.value("now", table["now"].get<std::string>()));
    std::optional<int64_t> base;
    if (c.contains("base")) base = wall_clock(c["base"]);
    const auto r = qs::ai::parse_date_phrase(line, now, base);
    // Each case needs an "at" member, because operator[] on a const json does not add a missing
    // key. Null means the line must yield no date.
    if (c["at"].is_null()) {
      EXPECT_FALSE(r.has_value()) << wall_text(r ? r->at_ms : 0) << " " << (r ? r->title : "");
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(wall_text(r->at_ms), wall_text(wall_clock(c["at"])));
    EXPECT_EQ(r->title, c["title"].get<std::string>());
    EXPECT_EQ(r->deadline, c.value("deadline", false));
    EXPECT_EQ(r->recurrence, c.value("recurrence", std::string()));
  }
}

TEST_F(DatePhrasesTest, HostileLinesEndQuickly) {
  const int64_t now = wall_clock("2025-03-05 08:30:15");
  std::string numerals;
  for (int i = 0; i < 5000; ++i) numerals += "一";
  // The long run of numerals must not hide the date after it: now is 5 March, so the answer is 6
  // March at 09:00.
  const auto r = qs::ai::parse_date_phrase(numerals + "点明天开会", now);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(wall_text(r->at_ms), "2025-03-06 09:00:00");
  EXPECT_FALSE(qs::ai::parse_date_phrase("", now).has_value());
  EXPECT_FALSE(qs::ai::parse_date_phrase(std::string("\xff\xfe\x80", 3), now, now).has_value());
  EXPECT_FALSE(qs::ai::parse_date_phrase("99月99日 25点61分", now, now).has_value());
}

}  // namespace
