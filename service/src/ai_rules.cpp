#include "ai_rules.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <set>

namespace qs::ai {

namespace {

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

bool is_blank_or_punct(char32_t c) {
  static const std::u32string kChars = U" \t\r\n，,。.、；;：:！!？?~～-—的在于把";
  return kChars.find(c) != std::u32string::npos;
}

std::u32string strip(std::u32string s) {
  while (!s.empty() && is_blank_or_punct(s.front())) s.erase(s.begin());
  while (!s.empty() && is_blank_or_punct(s.back())) s.pop_back();
  return s;
}

int numeral(char32_t c) {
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
    case U'十': return 10;
    default: return (c >= U'0' && c <= U'9') ? static_cast<int>(c - U'0') : -1;
  }
}

// A number of up to two places at pos, in digits or Chinese numerals.
std::optional<int> read_number(const std::u32string& s, size_t& pos) {
  size_t p = pos;
  if (p < s.size() && s[p] >= U'0' && s[p] <= U'9') {
    int v = 0, n = 0;
    while (p < s.size() && s[p] >= U'0' && s[p] <= U'9' && n < 2) {
      v = v * 10 + static_cast<int>(s[p] - U'0');
      ++p;
      ++n;
    }
    pos = p;
    return v;
  }
  int tens = -1, units = -1;
  size_t start = p;
  while (p < s.size() && numeral(s[p]) >= 0 && !(s[p] >= U'0' && s[p] <= U'9') && p - start < 3) {
    const int d = numeral(s[p]);
    if (d == 10) tens = units < 0 ? 1 : units, units = 0;
    else units = d;
    ++p;
  }
  if (p == start) return std::nullopt;
  pos = p;
  if (tens >= 0) return tens * 10 + (units < 0 ? 0 : units);
  return units;
}

int weekday_of(char32_t c) {  // Monday 0 .. Sunday 6
  switch (c) {
    case U'一': return 0;
    case U'二': return 1;
    case U'三': return 2;
    case U'四': return 3;
    case U'五': return 4;
    case U'六': return 5;
    case U'日': case U'天': return 6;
    case U'末': return 5;
    default: return -1;
  }
}

struct Span {
  size_t begin = 0, end = 0;
};

struct LocalDay {
  int year, month, day, wday;  // wday: Monday 0
};

LocalDay local_day_of(int64_t ms) {
  const time_t t = static_cast<time_t>(ms / 1000);
  struct tm tmv {};
  localtime_r(&t, &tmv);
  return {tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, (tmv.tm_wday + 6) % 7};
}

int64_t local_ms(const LocalDay& d, int add_days, int hour, int minute) {
  struct tm tmv {};
  tmv.tm_year = d.year - 1900;
  tmv.tm_mon = d.month - 1;
  tmv.tm_mday = d.day + add_days;
  tmv.tm_hour = hour;
  tmv.tm_min = minute;
  tmv.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tmv)) * 1000;
}

size_t find_any(const std::u32string& s, std::initializer_list<const char32_t*> words, size_t& len) {
  size_t best = std::u32string::npos;
  for (const char32_t* w : words) {
    const std::u32string word(w);
    const size_t at = s.find(word);
    if (at != std::u32string::npos && (at < best || (at == best && word.size() > len))) {
      best = at;
      len = word.size();
    }
  }
  return best;
}

bool contains_any(const std::string& lower, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

struct Slot {
  std::string level;
  int start_min, end_min;
};

int minutes_of(const std::string& hhmm) {
  if (hhmm.size() != 5 || hhmm[2] != ':') return -1;
  return std::stoi(hhmm.substr(0, 2)) * 60 + std::stoi(hhmm.substr(3, 2));
}

double round1(double v) { return std::round(v * 10.0) / 10.0; }

}  // namespace

std::string detect_intent(const std::string& text) {
  const std::string lower = to_lower(text);
  if (contains_any(lower, {"拆解", "分解", "拆分", "拆成", "分成", "拆为", "拆", "拆分成", "拆开来",
                           "break down", "拆分任务", "拆步骤"}))
    return "breakdown";
  if (contains_any(lower, {"排程", "安排", "今天怎么过", "今天计划", "今天安排", "帮我排", "排一下",
                           "规划", "日程", "计划一下", "schedule", "plan", "今天做什么", "怎么安排"}))
    return "schedule";
  return "parse";
}

json parse_draft(const std::string& text, int64_t now_ms) {
  std::u32string s = to_u32(trim(text));
  // Polite openings carry no meaning for the title.
  for (bool again = true; again;) {
    again = false;
    for (const char32_t* w : {U"帮我", U"请", U"提醒我", U"记得", U"我要", U"我需要", U"需要"}) {
      const std::u32string word(w);
      if (s.compare(0, word.size(), word) == 0) {
        s.erase(0, word.size());
        again = true;
      }
    }
  }

  const LocalDay today = local_day_of(now_ms);
  std::optional<int> day_offset;
  std::optional<int> hour, minute;
  bool deadline = false;
  std::vector<Span> spans;

  // Day words.
  size_t len = 0;
  size_t at = find_any(s, {U"大后天", U"后天", U"明天", U"明日", U"今天", U"今日", U"今晚"}, len);
  if (at != std::u32string::npos) {
    const std::u32string w = s.substr(at, len);
    day_offset = w == U"大后天" ? 3 : w == U"后天" ? 2 : (w == U"明天" || w == U"明日") ? 1 : 0;
    if (w == U"今晚") hour = 20, minute = 0;
    spans.push_back({at, at + len});
  } else {
    // "下周三", "周五", "星期天": the first such pair in the text.
    const char32_t* week_words[] = {U"下下周", U"下星期", U"下礼拜", U"下周", U"本周", U"这周",
                                    U"星期", U"礼拜", U"周"};
    for (size_t i = 0; i < s.size() && !day_offset; ++i) {
      for (const char32_t* w : week_words) {
        const std::u32string word(w);
        if (s.compare(i, word.size(), word) != 0 || i + word.size() >= s.size()) continue;
        const int target = weekday_of(s[i + word.size()]);
        if (target < 0) continue;
        int offset = target - today.wday;
        if (word == U"下下周") offset += 14;
        else if (word[0] == U'下') offset += 7;
        else if (offset < 0) offset += 7;
        day_offset = offset;
        spans.push_back({i, i + word.size() + 1});
        break;
      }
    }
  }

  // Time words: [period] number 点|时|: [半|number 分].
  for (size_t i = 0; i < s.size(); ++i) {
    size_t p = i;
    auto h = read_number(s, p);
    if (!h || p >= s.size() || (s[p] != U'点' && s[p] != U'时' && s[p] != U':' && s[p] != U'：'))
      continue;
    const bool colon = s[p] == U':' || s[p] == U'：';
    ++p;
    int m = 0;
    if (p < s.size() && s[p] == U'半') {
      m = 30;
      ++p;
    } else {
      size_t q = p;
      if (auto mm = read_number(s, q); mm && *mm < 60) {
        m = *mm;
        p = q;
        if (p < s.size() && s[p] == U'分') ++p;
      } else if (colon) {
        continue;
      }
    }
    if (*h > 24) continue;
    size_t begin = i;
    int hh = *h;
    for (const char32_t* w : {U"凌晨", U"早上", U"早晨", U"上午", U"中午", U"下午", U"傍晚", U"晚上"}) {
      const std::u32string word(w);
      if (begin >= word.size() && s.compare(begin - word.size(), word.size(), word) == 0) {
        if ((word == U"下午" || word == U"傍晚" || word == U"晚上") && hh < 12) hh += 12;
        if (word == U"中午" && hh < 6) hh += 12;
        begin -= word.size();
        break;
      }
    }
    if (hh == 24) hh = 0;
    hour = hh;
    minute = m;
    spans.push_back({begin, p});
    break;
  }

  // "前", "之前", "以前" right after the time words make a deadline.
  if (!spans.empty()) {
    size_t end = 0;
    for (auto& sp : spans) end = std::max(end, sp.end);
    for (const char32_t* w : {U"之前", U"以前", U"前"}) {
      const std::u32string word(w);
      if (s.compare(end, word.size(), word) == 0) {
        deadline = true;
        spans.push_back({end, end + word.size()});
        break;
      }
    }
  }

  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.begin > b.begin; });
  std::u32string rest = s;
  for (const auto& sp : spans) rest.erase(sp.begin, sp.end - sp.begin);
  rest = strip(rest);

  std::u32string title = rest, description;
  const size_t cut = rest.find_first_of(U"，,；;。\n");
  if (cut != std::u32string::npos) {
    title = strip(rest.substr(0, cut));
    description = strip(rest.substr(cut + 1));
  }
  std::string title_text = utf8_prefix(to_utf8(title), 200);
  if (title_text.empty()) title_text = "新任务";

  const std::string lower = to_lower(text);
  std::string importance = "medium";
  if (contains_any(lower, {"不急", "有空", "随便", "闲时", "不重要"})) importance = "low";
  else if (contains_any(lower, {"紧急", "重要", "尽快", "马上", "立刻", "急", "urgent", "asap"}))
    importance = "high";

  json d;
  d["title"] = title_text;
  if (!description.empty()) d["description"] = to_utf8(description);
  if (day_offset || hour) {
    const int offset = day_offset.value_or(0);
    if (hour) {
      const int64_t at_ms = local_ms(today, offset, *hour, minute.value_or(0));
      if (deadline) {
        d["dueDate"] = format_iso(at_ms);
      } else {
        d["startDate"] = format_iso(at_ms);
        d["dueDate"] = format_iso(at_ms + 60 * 60000);
        d["duration"] = 60;
      }
    } else {
      d["dueDate"] = format_iso(local_ms(today, offset, 18, 0));
    }
    d["allDay"] = false;
  }
  d["importance"] = importance;
  d["tags"] = json::array();
  if (!d.contains("dueDate")) d["followUpQuestion"] = "需要为这个任务设置截止时间吗？";
  return d;
}

std::string draft_answer_text(const json& draft) {
  return "好的，我已理解你的需求，整理出以下任务：\n```json\n" +
         draft.dump(2, ' ', false, json::error_handler_t::replace) + "\n```\n";
}

// Longest subject taken from a message, so generated subtask titles stay within 200 characters.
constexpr size_t kMaxSubject = 100;

std::string breakdown_subject(const std::string& message) {
  const std::u32string s = to_u32(message);
  const std::pair<char32_t, char32_t> quotes[] = {
      {U'“', U'”'}, {U'"', U'"'}, {U'「', U'」'}, {U'『', U'』'}, {U'《', U'》'}, {U'\'', U'\''}};
  for (auto [open, close] : quotes) {
    const size_t a = s.find(open);
    if (a == std::u32string::npos) continue;
    const size_t b = s.find(close, a + 1);
    if (b != std::u32string::npos && b > a + 1)
      return utf8_prefix(to_utf8(strip(s.substr(a + 1, b - a - 1))), kMaxSubject);
  }
  std::u32string rest = s;
  for (const char32_t* w : {U"帮我", U"请", U"这个任务", U"拆分成", U"拆分任务", U"拆步骤", U"拆开来",
                            U"拆解", U"分解", U"拆分", U"拆成", U"分成", U"拆为", U"几个步骤",
                            U"几步", U"步骤", U"一下", U"拆", U"break down"}) {
    const std::u32string word(w);
    for (size_t at; (at = rest.find(word)) != std::u32string::npos;) rest.erase(at, word.size());
  }
  return utf8_prefix(to_utf8(strip(rest)), kMaxSubject);
}

json breakdown(const std::string& title, const std::string& description,
               const std::optional<std::string>& task_id) {
  const std::string t = title.empty() ? std::string("未命名任务") : title;
  // The steps name the task; a long title is shortened there.
  const std::string name = utf8_prefix(t, kMaxSubject);
  json parent;
  if (task_id) parent["id"] = *task_id;
  parent["title"] = t;
  parent["description"] = description;
  json steps = json::array();
  auto step = [&](std::string name, int minutes, const char* importance) {
    steps.push_back(json{{"title", std::move(name)}, {"duration", minutes}, {"importance", importance}});
  };
  step("明确「" + name + "」的目标与范围", 30, "high");
  step("收集资料并列出要点", 45, "medium");
  step("完成「" + name + "」的主体部分", 120, "high");
  step("检查并完善细节", 45, "medium");
  step("整理成果并交付", 30, "low");
  return json{{"parentTask", parent},
              {"subtasks", steps},
              {"followUpQuestion", "需要调整子任务的数量或时长吗？"}};
}

json preset_slots(const std::string& chronotype) {
  auto slot = [](const char* level, const char* start, const char* end) {
    const char* color = std::string(level) == "L4" ? "#FF4D4F"
                        : std::string(level) == "L3" ? "#1890FF"
                                                     : "#52C41A";
    return json{{"level", level}, {"start", start}, {"end", end}, {"color", color}};
  };
  if (chronotype == "early_bird")
    return json::array({slot("L4", "07:00", "11:00"), slot("L3", "14:00", "17:00"),
                        slot("L2", "20:00", "23:00")});
  if (chronotype == "night_owl")
    return json::array({slot("L4", "10:00", "12:00"), slot("L4", "20:00", "23:00"),
                        slot("L3", "14:00", "18:00"), slot("L2", "09:00", "10:00")});
  return json::array(
      {slot("L4", "09:00", "11:30"), slot("L3", "11:30", "18:00"), slot("L2", "18:00", "23:00")});
}

json default_preferences() {
  return json{{"chronotype", "intermediate"}, {"energySlots", preset_slots("intermediate")}};
}

json schedule(const std::vector<OpenTask>& tasks, const json& prefs, int64_t now_ms) {
  struct Scored {
    const OpenTask* task;
    double score;
  };
  std::vector<Scored> scored;
  int overdue = 0, unestimated = 0;
  for (const auto& t : tasks) {
    double s = t.importance == "high" ? 8 : t.importance == "low" ? 2 : 5;
    if (t.due_ms) {
      const double hours = static_cast<double>(*t.due_ms - now_ms) / 3600000.0;
      if (hours < 0) {
        s += 4;
        ++overdue;
      } else if (hours <= 24) s += 3;
      else if (hours <= 72) s += 1.5;
      else if (hours <= 168) s += 0.5;
    }
    if (t.task_state == "in_progress") s += 1;
    if (t.task_state == "blocked") s -= 2;
    if (!t.duration) ++unestimated;
    scored.push_back({&t, round1(s)});
  }
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.task->order < b.task->order;
  });

  // Today's free part of each slot of a level, in time order.
  const LocalDay today = local_day_of(now_ms);
  std::vector<Slot> slots;
  if (prefs.contains("energySlots") && prefs["energySlots"].is_array())
    for (const auto& s : prefs["energySlots"])
      slots.push_back({s.value("level", ""), minutes_of(s.value("start", "")), minutes_of(s.value("end", ""))});
  struct Window {
    int64_t cursor, end;
  };
  std::map<std::string, std::vector<Window>> windows;
  for (const auto& s : slots) {
    if (s.start_min < 0 || s.end_min <= s.start_min) continue;
    int64_t a = local_ms(today, 0, s.start_min / 60, s.start_min % 60);
    int64_t b = local_ms(today, 0, s.end_min / 60, s.end_min % 60);
    if (b <= now_ms) {
      a = local_ms(today, 1, s.start_min / 60, s.start_min % 60);
      b = local_ms(today, 1, s.end_min / 60, s.end_min % 60);
    } else if (a < now_ms) {
      a = (now_ms + 5 * 60000 - 1) / (5 * 60000) * (5 * 60000);
    }
    if (a < b) windows[s.level].push_back({a, b});
  }
  for (auto& [level, list] : windows)
    std::sort(list.begin(), list.end(), [](const Window& x, const Window& y) { return x.cursor < y.cursor; });

  json mapped{{"L4", json::array()}, {"L3", json::array()}, {"L2", json::array()}};
  int unplaced = 0;
  std::string focus_title;
  auto place = [&](const std::string& level, const Scored& sc) -> bool {
    auto& list = windows[level];
    if (mapped[level].size() >= 6) return false;
    const int64_t minutes = sc.task->duration.value_or(30);
    for (auto& w : list) {
      if (w.cursor + minutes * 60000 <= w.end) {
        w.cursor += minutes * 60000;
        json item;
        item["id"] = sc.task->id;
        item["title"] = sc.task->title;
        if (sc.task->duration) item["duration"] = *sc.task->duration;
        item["score"] = number_value(sc.score);
        item["suggestedDueDate"] = format_iso(w.cursor);
        mapped[level].push_back(item);
        if (level == "L4" && focus_title.empty()) focus_title = sc.task->title;
        return true;
      }
    }
    return false;
  };
  for (const auto& sc : scored) {
    const bool light = sc.task->importance == "low" ||
                       (sc.task->importance != "high" && sc.task->duration && *sc.task->duration <= 30);
    const std::vector<std::string> order =
        light ? std::vector<std::string>{"L2", "L3", "L4"} : std::vector<std::string>{"L4", "L3", "L2"};
    bool ok = false;
    for (const auto& level : order)
      if ((ok = place(level, sc))) break;
    if (!ok) ++unplaced;
  }

  json suggestions = json::array();
  auto say = [&](std::string text) { suggestions.push_back(json{{"suggestion", std::move(text)}}); };
  if (tasks.empty()) say("今天没有待办任务，可以规划一下新的目标");
  if (overdue > 0) say("有 " + std::to_string(overdue) + " 个任务已逾期，建议优先处理或调整截止时间");
  if (!focus_title.empty()) say("把最需要专注的「" + focus_title + "」放在高能时段完成");
  if (unestimated > 0)
    say("有 " + std::to_string(unestimated) + " 个任务未预估时长，先估算时长能让排程更准确");
  if (unplaced > 0) say("还有 " + std::to_string(unplaced) + " 个任务今天排不下，可以安排到明天");
  return json{{"mapped", mapped}, {"suggestions", suggestions}};
}

}  // namespace qs::ai
