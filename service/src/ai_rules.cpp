/*
 * Answers assistant messages by fixed keyword and arithmetic rules. detect_intent sorts a message
 * into one of three kinds, and the drafting, breakdown and scheduling functions build the JSON for
 * them. schedule scores the open tasks, lays out the energy slots, takes the time of fixed tasks
 * out of them and only then fills what is left, so its stages must stay in that order. Nothing is
 * remembered between calls: the current time comes in as now_ms, and clock times are read in the
 * process's local time zone. Text is cut as UTF-32 code points, so a Chinese character is not
 * split.
 */
#include "ai_rules.hpp"

#include "date_phrases.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <set>

namespace qs::ai {

namespace {

bool is_blank_or_punct(char32_t c) {
  static const std::u32string kChars = U" \t\r\n\u3000，,。.、；;：:！!？?~～-—";
  return kChars.find(c) != std::u32string::npos;
}

// Trims the ends only. Separators inside the text stay, because parse_draft still needs them to
// part the title from the description.
std::u32string strip(std::u32string s) {
  while (!s.empty() && is_blank_or_punct(s.front())) s.erase(s.begin());
  while (!s.empty() && is_blank_or_punct(s.back())) s.pop_back();
  return s;
}

struct LocalDay {
  int year, month, day, wday;  // wday: Monday 0
};

// tm_wday counts from Sunday 0, so the shift by 6 makes Monday (1 + 6) % 7 = 0 and Sunday 6.
LocalDay local_day_of(int64_t ms) {
  const time_t t = static_cast<time_t>(ms / 1000);
  struct tm tmv {};
  localtime_r(&t, &tmv);
  return {tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, (tmv.tm_wday + 6) % 7};
}

// mktime normalises a day past the end of the month: 31 January with add_days 1 is day 32 and
// becomes 1 February.
int64_t local_ms(const LocalDay& d, int add_days, int hour, int minute) {
  struct tm tmv {};
  tmv.tm_year = d.year - 1900;
  tmv.tm_mon = d.month - 1;
  tmv.tm_mday = d.day + add_days;
  tmv.tm_hour = hour;
  tmv.tm_min = minute;
  // -1 lets mktime work out daylight saving for that day, so 09:00 stays 09:00 on the clock when
  // the offset changes overnight.
  tmv.tm_isdst = -1;
  return static_cast<int64_t>(mktime(&tmv)) * 1000;
}

// Plain substring search: the text must already be lower case, and a word also matches inside a
// longer one.
bool contains_any(const std::string& lower, std::initializer_list<const char*> words) {
  for (const char* w : words)
    if (lower.find(w) != std::string::npos) return true;
  return false;
}

// "09:30" gives 570. Any other length, or no colon in the middle, gives -1, which schedule takes
// as a slot to skip.
int minutes_of(const std::string& hhmm) {
  if (hhmm.size() != 5 || hhmm[2] != ':') return -1;
  return std::stoi(hhmm.substr(0, 2)) * 60 + std::stoi(hhmm.substr(3, 2));
}

double round1(double v) { return std::round(v * 10.0) / 10.0; }

}  // namespace

// Breakdown words are tested first, so a message with both kinds, such as 拆解今天的安排, is a breakdown.
// Text without a keyword, empty text included, is a draft to parse.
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
    // Openings can be stacked in any order, so the list is run again until a pass removes nothing:
    // 请帮我写周报 loses 请 in the first pass and 帮我 in the second.
    again = false;
    for (const char32_t* w : {U"帮我", U"请", U"提醒我", U"记得", U"我要", U"我需要", U"需要"}) {
      const std::u32string word(w);
      if (s.compare(0, word.size(), word) == 0) {
        s.erase(0, word.size());
        again = true;
      }
    }
  }

  // The same reading of dates as the page's quick capture; a time of day alone means today.
  const auto phrase = parse_date_phrase(to_utf8(s), now_ms, now_ms);
  // With a date phrase, its own title replaces the text. A leading 的 is then dropped, so 的会议
  // becomes 会议.
  std::u32string rest = strip(phrase ? to_u32(phrase->title) : s);
  while (!rest.empty() && rest.front() == U'的') rest = strip(rest.substr(1));

  std::u32string title = rest, description;
  // Only the first separator splits: 写周报，发给团队 gives the title 写周报 and the description 发给团队. strip
  // has removed leading separators, so the part before the cut is not empty.
  const size_t cut = rest.find_first_of(U"，,；;。\n");
  if (cut != std::u32string::npos) {
    title = strip(rest.substr(0, cut));
    description = strip(rest.substr(cut + 1));
  }
  std::string title_text = utf8_prefix(to_utf8(title), 200);
  // Reached when the message held nothing besides openings, punctuation or a date.
  if (title_text.empty()) title_text = "新任务";

  const std::string lower = to_lower(text);
  std::string importance = "medium";
  // The low words must be tested first: 不急 contains 急 and 不重要 contains 重要, so the other order
  // would make both high.
  if (contains_any(lower, {"不急", "有空", "随便", "闲时", "不重要"})) importance = "low";
  else if (contains_any(lower, {"紧急", "重要", "尽快", "马上", "立刻", "急", "urgent", "asap"}))
    importance = "high";

  json d;
  d["title"] = title_text;
  if (!description.empty()) d["description"] = to_utf8(description);
  if (phrase) {
    // A deadline sets only the due date. Any other time is a start and gets an hour: 15:00 is due
    // at 16:00 with a duration of 60.
    if (phrase->deadline) {
      d["dueDate"] = format_iso(phrase->at_ms);
    } else {
      d["startDate"] = format_iso(phrase->at_ms);
      d["dueDate"] = format_iso(phrase->at_ms + 60 * 60000);
      d["duration"] = 60;
    }
    d["allDay"] = false;
  }
  d["importance"] = importance;
  d["tags"] = json::array();
  // Both kinds of date phrase set dueDate, so the question is asked only when no phrase was found.
  if (!d.contains("dueDate")) d["followUpQuestion"] = "需要为这个任务设置截止时间吗？";
  return d;
}

// The replace handler turns invalid UTF-8 into replacement characters, where the default handler
// would throw.
std::string draft_answer_text(const json& draft) {
  return "好的，我已理解你的需求，整理出以下任务：\n```json\n" +
         draft.dump(2, ' ', false, json::error_handler_t::replace) + "\n```\n";
}

// Longest subject taken from a message, so generated subtask titles stay within 200 characters.
constexpr size_t kMaxSubject = 100;

// Looks for a quoted name first, then for text before the breakdown word, then for text after it.
// The result can be empty when only filler words surround the breakdown word; breakdown has a name
// for an empty title.
std::string breakdown_subject(const std::string& message) {
  const std::u32string s = to_u32(message);
  // Kinds of quotes are tried in this order, not by their place in the message. An unclosed or
  // empty pair passes on to the next kind.
  const std::pair<char32_t, char32_t> quotes[] = {
      {U'“', U'”'}, {U'"', U'"'}, {U'「', U'」'}, {U'『', U'』'}, {U'《', U'》'}, {U'\'', U'\''}};
  for (auto [open, close] : quotes) {
    const size_t a = s.find(open);
    if (a == std::u32string::npos) continue;
    // The search starts one past the opening mark because the straight quotes open and close with
    // the same character.
    const size_t b = s.find(close, a + 1);
    if (b != std::u32string::npos && b > a + 1)
      return utf8_prefix(to_utf8(strip(s.substr(a + 1, b - a - 1))), kMaxSubject);
  }
  // The task is named before the breakdown word (把这个安排拆开) or after it (拆解写周报).
  const std::u32string lower = to_u32(to_lower(message));
  // The position found in the lowered text is used to cut the original, so lowering must not
  // change the number of code points.
  size_t at = std::u32string::npos, len = 0;
  for (const char32_t* w : {U"拆分成", U"拆分任务", U"拆步骤", U"拆开来", U"拆开", U"拆解", U"分解", U"拆分",
                            U"拆成", U"分成", U"拆为", U"拆", U"break down"}) {
    const std::u32string word(w);
    const size_t p = lower.find(word);
    // The earliest word wins, and at the same place the longest: in 把周报拆分成几步 both 拆 and 拆分成 start
    // at 3, and taking 拆分成 keeps 分成 out of the text after it.
    if (p != std::u32string::npos && (p < at || (p == at && word.size() > len))) at = p, len = word.size();
  }
  if (at == std::u32string::npos) return utf8_prefix(to_utf8(strip(s)), kMaxSubject);
  // Words around the subject that carry no meaning for it.
  auto tidy = [](std::u32string t) {
    for (bool again = true; again;) {
      again = false;
      t = strip(t);
      // 请你 stands before 请, or a stray 你 would remain. Another pass strips punctuation bared by a
      // removal: 任务：写周报 ends as 写周报.
      for (const char32_t* w : {U"帮我", U"请你", U"请", U"麻烦", U"给我", U"把", U"将", U"一下", U"任务"}) {
        const std::u32string word(w);
        if (t.compare(0, word.size(), word) == 0) t.erase(0, word.size()), again = true;
      }
      // Longer endings come before the shorter ones they contain: removing 子任务 first would leave
      // 几个 behind.
      for (const char32_t* w : {U"这个任务", U"这项任务", U"几个步骤", U"几个子任务", U"子任务", U"几步",
                                U"步骤", U"一下", U"吧"}) {
        const std::u32string word(w);
        if (t.size() >= word.size() && t.compare(t.size() - word.size(), word.size(), word) == 0)
          t.erase(t.size() - word.size()), again = true;
      }
    }
    return t;
  };
  std::u32string subject = tidy(s.substr(0, at));
  // In 帮我拆解写周报 the text before the word is only filler and tidies to nothing, so 写周报 after it is
  // used. The bound keeps substr from throwing.
  if (subject.empty() && at + len <= s.size()) subject = tidy(s.substr(at + len));
  return utf8_prefix(to_utf8(subject), kMaxSubject);
}

// The same five steps for every task, 270 minutes in all. The parent keeps the full title and
// carries an id only when the task already exists under one.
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

// An unknown chronotype gets the intermediate slots. Times must stay in the HH:MM form that
// minutes_of reads, with each end later than its start. A level may occur twice, as L4 does for
// night_owl.
json preset_slots(const std::string& chronotype) {
  auto slot = [](const char* level, const char* start, const char* end) {
    // The level is wrapped in std::string because == on two char pointers would compare addresses.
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

// Greedy and deterministic: tasks are placed from the highest score down, each in the first
// stretch that holds it whole, and none is moved afterwards.
json schedule(const std::vector<OpenTask>& tasks, const json& prefs, int64_t now_ms) {
  struct Scored {
    // Points into the caller's vector, which stays unchanged for the length of the call.
    const OpenTask* task;
    double score;
  };
  std::vector<Scored> scored;
  int overdue = 0, unestimated = 0;
  for (const auto& t : tasks) {
    // High starts at 8, low at 2 and anything else at 5. A high task due in 20 hours and in
    // progress scores 8 + 3 + 1 = 12; a blocked medium one that is overdue scores 5 + 4 - 2 = 7.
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
  // Equal scores fall back to the person's own order, and equal orders to the order of the input.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.task->order < b.task->order;
  });

  // The next stretch of each of the person's slots: the rest of today's, or tomorrow's
  // once today's has ended.
  const LocalDay today = local_day_of(now_ms);
  struct Window {
    std::string level;
    int64_t slot_start, slot_end;  // the slot as the person set it, on its day
    std::vector<std::pair<int64_t, int64_t>> free;  // free stretches, in time order
    bool used = false;
  };
  std::vector<Window> windows;
  if (prefs.contains("energySlots") && prefs["energySlots"].is_array())
    for (const auto& sl : prefs["energySlots"]) {
      const std::string level = sl.value("level", "");
      const int start_min = minutes_of(sl.value("start", "")), end_min = minutes_of(sl.value("end", ""));
      // Missing or malformed times are skipped here, and so is a slot that would run past
      // midnight, such as 22:00 to 02:00.
      if (start_min < 0 || end_min <= start_min) continue;
      int64_t a = local_ms(today, 0, start_min / 60, start_min % 60);
      int64_t b = local_ms(today, 0, end_min / 60, end_min % 60);
      if (b <= now_ms) {
        a = local_ms(today, 1, start_min / 60, start_min % 60);
        b = local_ms(today, 1, end_min / 60, end_min % 60);
      }
      // Rounds now up to the next five minutes, 10:02 to 10:05, while an exact multiple stays. A
      // slot still ahead begins at its own start.
      const int64_t from = std::max(a, (now_ms + 5 * 60000 - 1) / (5 * 60000) * (5 * 60000));
      Window w{level, a, b, {}, false};
      // A slot about to end may have no free time left, but its window is kept so that a fixed
      // task inside it can still be listed.
      if (from < b) w.free.push_back({from, b});
      windows.push_back(std::move(w));
    }
  std::stable_sort(windows.begin(), windows.end(),
                   [](const Window& x, const Window& y) { return x.slot_start < y.slot_start; });

  json mapped{{"L4", json::array()}, {"L3", json::array()}, {"L2", json::array()}};
  std::map<std::string, std::vector<std::pair<int64_t, json>>> items;  // by start time
  auto item_of = [](const Scored& sc) {
    json item;
    item["id"] = sc.task->id;
    item["title"] = sc.task->title;
    if (sc.task->duration) item["duration"] = *sc.task->duration;
    item["score"] = number_value(sc.score);
    return item;
  };

  // A task with a fixed time keeps it: it takes its stretch from the slots, and is
  // listed under the slot it falls in.
  for (const auto& sc : scored) {
    const OpenTask& t = *sc.task;
    if (!t.start_ms || t.all_day) continue;
    const int64_t start = *t.start_ms;
    // A due time ends the task only when it is later than the start; otherwise the duration does,
    // or 30 minutes without one.
    const int64_t end = t.due_ms && *t.due_ms > start ? *t.due_ms : start + t.duration.value_or(30) * 60000;
    for (auto& w : windows) {
      std::vector<std::pair<int64_t, int64_t>> rest;
      // Cuts the task out of each free stretch: 09:00 to 11:30 less 10:00 to 10:30 leaves 09:00 to
      // 10:00 and 10:30 to 11:30. Stretches that merely touch the task stay whole.
      for (auto [a, b] : w.free) {
        if (end <= a || b <= start) {
          rest.push_back({a, b});
          continue;
        }
        if (a < start) rest.push_back({a, start});
        if (end < b) rest.push_back({end, b});
      }
      w.free = std::move(rest);
      // The limit of six holds back only the listing; the task's time has already been taken from
      // the window.
      if (start >= w.slot_start && start < w.slot_end && items[w.level].size() < 6) {
        json item = item_of(sc);
        item["fixed"] = true;
        item["startDate"] = format_iso(start);
        item["suggestedDueDate"] = format_iso(end);
        items[w.level].push_back({start, std::move(item)});
        w.used = true;
      }
    }
  }

  int unplaced = 0;
  std::string focus_title;
  // Finds the earliest free stretch of this level that fits the whole task; a task is never split.
  // The six items per level include the fixed ones already listed.
  auto place = [&](const std::string& level, const Scored& sc) -> bool {
    if (items[level].size() >= 6) return false;
    const int64_t length = sc.task->duration.value_or(30) * 60000;
    for (auto& w : windows) {
      if (w.level != level) continue;
      for (auto& [a, b] : w.free) {
        if (a + length > b) continue;
        json item = item_of(sc);
        item["suggestedDueDate"] = format_iso(a + length);
        items[level].push_back({a, std::move(item)});
        // The stretch is held by reference, so this shrinks it for the next task: after a
        // 60-minute task, 09:00 to 11:30 becomes 10:00 to 11:30. The old start must be recorded
        // before.
        a += length;
        w.used = true;
        if (level == "L4" && focus_title.empty()) focus_title = sc.task->title;
        return true;
      }
    }
    return false;
  };
  for (const auto& sc : scored) {
    if (sc.task->start_ms && !sc.task->all_day) continue;
    // Low tasks, and medium ones estimated at 30 minutes or less, try the low-energy slots first.
    // A medium task without an estimate does not count as light.
    const bool light = sc.task->importance == "low" ||
                       (sc.task->importance != "high" && sc.task->duration && *sc.task->duration <= 30);
    const std::vector<std::string> order =
        light ? std::vector<std::string>{"L2", "L3", "L4"} : std::vector<std::string>{"L4", "L3", "L2"};
    bool ok = false;
    for (const auto& level : order)
      if ((ok = place(level, sc))) break;
    if (!ok) ++unplaced;
  }

  // Items in time order; the slots that hold them, with their own times.
  json slots{{"L4", json::array()}, {"L3", json::array()}, {"L2", json::array()}};
  for (const char* level : {"L4", "L3", "L2"}) {
    auto& list = items[level];
    // Fixed items were added first and the others by score, so only this sort brings them into
    // time order.
    std::stable_sort(list.begin(), list.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (auto& [at, item] : list) mapped[level].push_back(std::move(item));
    for (const auto& w : windows)
      if (w.used && w.level == level)
        slots[level].push_back(json{{"start", format_iso(w.slot_start)}, {"end", format_iso(w.slot_end)}});
  }

  json suggestions = json::array();
  auto say = [&](std::string text) { suggestions.push_back(json{{"suggestion", std::move(text)}}); };
  if (tasks.empty()) say("今天没有待办任务，可以规划一下新的目标");
  if (overdue > 0) say("有 " + std::to_string(overdue) + " 个任务已逾期，建议优先处理或调整截止时间");
  if (!focus_title.empty()) say("把最需要专注的「" + focus_title + "」放在高能时段完成");
  if (unestimated > 0)
    say("有 " + std::to_string(unestimated) + " 个任务未预估时长，先估算时长能让排程更准确");
  if (unplaced > 0) say("还有 " + std::to_string(unplaced) + " 个任务今天排不下，可以安排到明天");
  return json{{"mapped", mapped}, {"slots", slots}, {"suggestions", suggestions}};
}

}  // namespace qs::ai
