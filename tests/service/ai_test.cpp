// The assistant: event stream, chat intents, schedule, preferences, scripted answers.
#include <gtest/gtest.h>

#include <chrono>

#include "service_harness.hpp"
#include "util.hpp"

using namespace svc;

namespace {

// Tests the assistant's own answers over HTTP: drafts read from Chinese sentences, chat intents,
// schedules, preferences and answers scripted in advance. Each test gets a new service process, a
// client on its port and one signed-in user. Where exact dates are expected, the test first sets
// the service's clock through /test/clock. A script posted to /test/ai/next waits for a matching
// request and is used up by it, so it has to be queued before the call it is meant for.
class AiTest : public ::testing::Test {
 protected:
  ServiceProcess service;
  Api api{service.port()};
  Account me = email_login(api, "ai@example.com");

  // Pieces are kept beside the whole body, so a test can check how the answer was cut as well as
  // what it says. A status of 0 means that no response came back.
  struct Stream {
    int status = 0;
    std::vector<std::string> pieces;  // as they arrived
    std::string body;
  };

  Stream stream(const std::string& input) {
    Stream s;
    httplib::Headers h = Api::headers(me.access);
    h.emplace("Accept", "text/event-stream");
    httplib::Request req;
    req.method = "POST";
    req.path = "/api/v1/ai/parse/stream";
    req.headers = h;
    req.body = json{{"userInput", input}}.dump();
    // The receiver sees the data as it is read instead of one finished body. Returning true keeps
    // the transfer going; false would cancel it.
    req.content_receiver = [&](const char* data, size_t len, uint64_t, uint64_t) {
      s.pieces.emplace_back(data, len);
      s.body.append(data, len);
      return true;
    };
    auto r = api.client().send(req);
    if (r) s.status = r->status;
    if (r && s.body.empty()) s.body = r->body;
    return s;
  }

  // The joined `content` of the data lines, and whether [DONE] ended them.
  static std::string joined(const std::string& body, bool* done) {
    std::string out;
    *done = false;
    size_t pos = 0;
    while (pos < body.size()) {
      size_t end = body.find('\n', pos);
      // A last line without a newline is read too: end becomes the size, pos passes it and the
      // loop stops.
      if (end == std::string::npos) end = body.size();
      const std::string line = body.substr(pos, end - pos);
      pos = end + 1;
      // Tested before the general case, since [DONE] is not JSON and parse would throw. Reading
      // goes on after it, so done tells that the mark was seen, wherever it stood.
      if (line == "data: [DONE]") {
        *done = true;
      } else if (line.rfind("data: ", 0) == 0) {
        json chunk = json::parse(line.substr(6));
        out += chunk["content"].get<std::string>();
      }
    }
    return out;
  }

  // Gives the JSON between the first json fence and the fence that closes it, or null if one of
  // them is absent. With no opening fence a + 7 wraps round to 6, which does no harm because a is
  // tested before the text is cut.
  static json draft_of(const std::string& text) {
    const size_t a = text.find("```json");
    const size_t b = text.find("```", a + 7);
    if (a == std::string::npos || b == std::string::npos) return nullptr;
    return json::parse(text.substr(a + 7, b - a - 7));
  }
};

}  // namespace

TEST_F(AiTest, StreamArrivesInPiecesAndEndsWithDone) {
  Stream s = stream("下周三前整理竞品分析报告，重点看定价策略");
  ASSERT_EQ(s.status, 200) << s.body;
  EXPECT_GT(s.pieces.size(), 3u) << "the answer must not come in one piece";
  // In UTF-8 the later bytes of a character have 10 as their top bits, so a piece that starts with
  // such a byte follows a cut inside a character. 下 is E4 B8 8B: cut after E4, the next piece
  // starts with B8, and B8 & C0 is 80. The loop starts at 1 because the first piece follows no
  // cut.
  bool split_char = false;
  for (size_t i = 1; i < s.pieces.size(); ++i)
    if (!s.pieces[i].empty() && (static_cast<unsigned char>(s.pieces[i][0]) & 0xc0) == 0x80)
      split_char = true;
  EXPECT_TRUE(split_char) << "some piece ends inside a multi-byte character";

  bool done = false;
  const std::string text = joined(s.body, &done);
  EXPECT_TRUE(done);
  const size_t nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  // Without a fence find() gives npos and this would hold for any newline, so the object check on
  // the draft is needed as well.
  EXPECT_LT(nl, text.find("```json")) << "a line of prose first";
  json draft = draft_of(text);
  ASSERT_TRUE(draft.is_object()) << text;
  EXPECT_EQ(draft["title"], "整理竞品分析报告");
  EXPECT_EQ(draft["description"], "重点看定价策略");
  // Tested for presence only, as this test does not set the clock and the date depends on it.
  EXPECT_TRUE(draft.contains("dueDate"));
  EXPECT_EQ(draft["importance"], "medium");
}

TEST_F(AiTest, DraftDatesFromChineseDayWords) {
  // Wednesday 2025-03-05 08:00 UTC (the service runs in UTC here).
  api.post("/test/clock", {{"now", "2025-03-05T08:00:00.000Z"}});
  struct Case {
    const char* input;
    const char* title;
    const char* start;
    const char* due;
  };
  // Counted from Wednesday the 5th, 明天 is the 6th, 后天 and 周五 are the 7th, and 下周一 is the 10th. A
  // stated time becomes the start, with the due time an hour later, 15:00 to 16:00; 前 marks a
  // deadline, which gives a due time of 18:00 and no start.
  const std::vector<Case> cases = {
      {"明天下午三点开会", "开会", "2025-03-06T15:00:00.000Z", "2025-03-06T16:00:00.000Z"},
      {"后天上午10点半看牙医", "看牙医", "2025-03-07T10:30:00.000Z", "2025-03-07T11:30:00.000Z"},
      {"下周一前提交报销单", "提交报销单", nullptr, "2025-03-10T18:00:00.000Z"},
      {"周五 19:00 和朋友吃饭", "和朋友吃饭", "2025-03-07T19:00:00.000Z", "2025-03-07T20:00:00.000Z"},
  };
  for (const auto& c : cases) {
    Resp r = api.post("/api/v1/ai/parse", {{"userInput", c.input}}, me.access);
    ASSERT_EQ(r.status, 200) << r.raw;
    ASSERT_EQ(r.data()["success"], true);
    const json& d = r.data()["data"];
    EXPECT_EQ(d["title"], c.title) << c.input;
    if (c.start) EXPECT_EQ(d.value("startDate", ""), c.start) << c.input;
    else EXPECT_FALSE(d.contains("startDate")) << c.input;
    EXPECT_EQ(d.value("dueDate", ""), c.due) << c.input;
  }
  Resp plain = api.post("/api/v1/ai/parse", {{"userInput", "紧急：修复登录问题"}}, me.access);
  EXPECT_EQ(plain.data()["data"]["importance"], "high");
  EXPECT_TRUE(plain.data()["data"].contains("followUpQuestion"));
}

TEST_F(AiTest, ChatIntents) {
  json t = new_task(api, me, {{"title", "准备Q2汇报PPT"}, {"importance", "high"}, {"duration", 90}});
  Resp b = api.post("/api/v1/ai/chat",
                    {{"message", "帮我拆解\"准备Q2汇报PPT\"这个任务"}, {"context", {{"messages", json::array()}}}},
                    me.access);
  ASSERT_EQ(b.status, 200) << b.raw;
  EXPECT_EQ(b.data()["data"]["intent"], "breakdown");
  const json& br = b.data()["data"]["result"];
  EXPECT_EQ(br["parentTask"]["title"], "准备Q2汇报PPT");
  EXPECT_EQ(br["parentTask"]["id"], t["id"]);
  EXPECT_GE(br["subtasks"].size(), 3u);

  Resp s = api.post("/api/v1/ai/chat",
                    {{"message", "帮我安排一下今天"},
                     {"context", {{"messages", {{{"role", "user"}, {"content", "hi"}}}}}}},
                    me.access);
  EXPECT_EQ(s.data()["data"]["intent"], "schedule");
  const json& sched = s.data()["data"]["result"];
  for (const char* level : {"L4", "L3", "L2"}) EXPECT_TRUE(sched["mapped"][level].is_array());

  Resp p = api.post("/api/v1/ai/chat", {{"message", "明天下午三点开会"}}, me.access);
  EXPECT_EQ(p.data()["data"]["intent"], "parse");
  EXPECT_EQ(p.data()["data"]["result"]["title"], "开会");
  EXPECT_EQ(api.post("/api/v1/ai/chat", {{"message", "x"}, {"context", {{"messages", {{{"role", "robot"}, {"content", "x"}}}}}}}, me.access).status, 400);
}

TEST_F(AiTest, ScheduleRanksOpenTasksByImportance) {
  api.post("/test/clock", {{"now", "2025-03-05T07:00:00.000Z"}});
  json high = new_task(api, me, {{"title", "重要报告"}, {"importance", "high"}, {"duration", 90}});
  new_task(api, me, {{"title", "回邮件"}, {"importance", "low"}, {"duration", 15}});
  // High importance would put this one in L4, so the count of one there also shows that finished
  // tasks are left out.
  new_task(api, me, {{"title", "已完成"}, {"importance", "high"}, {"taskState", "done"}});
  Resp r = api.post_empty("/api/v1/ai/schedule", me.access);
  ASSERT_EQ(r.status, 200) << r.raw;
  const json& m = r.data()["data"]["mapped"];
  ASSERT_EQ(m["L4"].size(), 1u);
  EXPECT_EQ(m["L4"][0]["id"], high["id"]);
  EXPECT_EQ(m["L4"][0]["duration"], 90);
  // The default L4 slot starts at 09:00, and 90 minutes later it is 10:30.
  EXPECT_EQ(m["L4"][0]["suggestedDueDate"], "2025-03-05T10:30:00.000Z");
  ASSERT_EQ(m["L2"].size(), 1u);
  EXPECT_EQ(m["L2"][0]["title"], "回邮件");
  EXPECT_GT(m["L4"][0]["score"].get<double>(), m["L2"][0]["score"].get<double>());
  EXPECT_FALSE(r.data()["data"]["suggestions"].empty());
  EXPECT_EQ(api.get("/api/v1/ai/schedule/today", me.access).data()["data"]["mapped"]["L4"].size(), 1u);
}

TEST_F(AiTest, PreferencesDefaultAndSave) {
  Resp d = api.get("/api/v1/ai/preferences", me.access);
  ASSERT_EQ(d.status, 200);
  EXPECT_EQ(d.data()["data"]["chronotype"], "intermediate");
  ASSERT_EQ(d.data()["data"]["energySlots"].size(), 3u);
  EXPECT_EQ(d.data()["data"]["energySlots"][0],
            json({{"level", "L4"}, {"start", "09:00"}, {"end", "11:30"}, {"color", "#FF4D4F"}}));

  // Two slots in place of the default three, and not in time order: reading back an equal list
  // shows that a save replaces the old slots and keeps the order given.
  json slots = json::array({{{"level", "L4"}, {"start", "10:00"}, {"end", "12:00"}, {"color", "#FF4D4F"}},
                            {{"level", "L2"}, {"start", "09:00"}, {"end", "10:00"}, {"color", "#52C41A"}}});
  Resp put = api.put("/api/v1/ai/preferences", {{"chronotype", "night_owl"}, {"energySlots", slots}}, me.access);
  ASSERT_EQ(put.status, 200) << put.raw;
  Resp again = api.get("/api/v1/ai/preferences", me.access);
  EXPECT_EQ(again.data()["data"]["chronotype"], "night_owl");
  EXPECT_EQ(again.data()["data"]["energySlots"], slots);
  EXPECT_EQ(api.put("/api/v1/ai/preferences", {{"chronotype", "lark"}}, me.access).status, 400);
  json bad = slots;
  bad[0]["start"] = "25:00";
  EXPECT_EQ(api.put("/api/v1/ai/preferences", {{"chronotype", "night_owl"}, {"energySlots", bad}}, me.access).status, 400);
}

TEST_F(AiTest, ScriptedAnswers) {
  // ASSERT_EQ leaves the lambda, not the test, so after a refused script the test is marked failed
  // but runs on.
  auto script = [&](json body) { ASSERT_EQ(api.post("/test/ai/next", body).status, 200); };
  const json chat{{"message", "明天开会"}};

  script({{"kind", "error"}, {"status", 503}, {"message", "模型繁忙"}});
  Resp err = api.post("/api/v1/ai/chat", chat, me.access);
  EXPECT_EQ(err.status, 503);
  EXPECT_EQ(err.body["message"], "模型繁忙");

  script({{"kind", "non_json"}});
  Resp html = api.post("/api/v1/ai/chat", chat, me.access);
  EXPECT_EQ(html.status, 502);
  EXPECT_TRUE(html.body.is_null()) << "the body is not JSON";

  script({{"kind", "unsuccessful"}});
  Resp no = api.post("/api/v1/ai/chat", chat, me.access);
  EXPECT_EQ(no.status, 200);
  EXPECT_EQ(no.data()["success"], false);

  script({{"kind", "unauthorized"}});
  // The token is good, as the same call right after this one shows; the 401 comes from the script,
  // which this one request uses up.
  EXPECT_EQ(api.post("/api/v1/ai/chat", chat, me.access).status, 401);
  EXPECT_EQ(api.post("/api/v1/ai/chat", chat, me.access).status, 200) << "only once";

  script({{"kind", "no_json"}, {"text", "我不太明白。"}});
  Stream s = stream("随便说点什么");
  bool done = false;
  EXPECT_EQ(joined(s.body, &done), "我不太明白。");
  EXPECT_TRUE(done);

  script({{"kind", "error"}, {"status", 500}, {"message", "流式输出中断"}});
  Stream broken = stream("明天开会");
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(json::parse(broken.body)["message"], "流式输出中断");

  // A script for another user waits for that user.
  Account other = guest(api);
  script({{"kind", "unauthorized"}, {"userId", other.user_id}});
  // Asked first, this user gets a normal answer, and the script must still be there for the call
  // after it.
  EXPECT_EQ(api.post("/api/v1/ai/chat", chat, me.access).status, 200);
  EXPECT_EQ(api.post("/api/v1/ai/chat", chat, other.access).status, 401);
}

TEST_F(AiTest, ScriptedDataRoutesAndSlowStream) {
  auto script = [&](json body) { ASSERT_EQ(api.post("/test/ai/next", body).status, 200) << body.dump(); };

  // A raw result for chat: a breakdown without a parent, a subtask without a duration.
  json raw{{"intent", "breakdown"}, {"result", {{"subtasks", {{{"title", "a"}}, {{"title", "b"}, {"duration", 30}}}}}}};
  script({{"kind", "data"}, {"data", raw}, {"route", "chat"}});
  // A script for chat waits while another route is asked.
  EXPECT_EQ(api.get("/api/v1/ai/preferences", me.access).data()["success"], true);
  Resp r = api.post("/api/v1/ai/chat", {{"message", "随便"}}, me.access);
  ASSERT_EQ(r.status, 200) << r.raw;
  // Compared as a whole, so the service may neither add a parent nor fill in the absent duration.
  EXPECT_EQ(r.data()["data"], raw);

  // The preferences routes can fail; a refused save stores nothing.
  script({{"kind", "error"}, {"status", 500}, {"route", "preferences"}});
  EXPECT_EQ(api.put("/api/v1/ai/preferences", {{"chronotype", "night_owl"}}, me.access).status, 500);
  EXPECT_EQ(api.get("/api/v1/ai/preferences", me.access).data()["data"]["chronotype"], "intermediate");
  script({{"kind", "unsuccessful"}, {"route", "preferences"}});
  EXPECT_EQ(api.get("/api/v1/ai/preferences", me.access).data()["success"], false);

  script({{"kind", "slow"}, {"delayMs", 40}, {"route", "stream"}});
  const auto t0 = std::chrono::steady_clock::now();
  Stream s = stream("明天下午三点开会");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  bool done = false;
  EXPECT_NE(joined(s.body, &done).find("开会"), std::string::npos);
  // n pieces have n - 1 pauses between them, so ten pieces take at least 9 * 40 = 360 ms. Pieces
  // merged on the way lower the count and with it the bound.
  EXPECT_GE(ms, 40 * static_cast<long long>(s.pieces.size() - 1));

  // A script that lacks its data or names an unknown route is refused when it is queued, not when
  // it would be used.
  EXPECT_EQ(api.post("/test/ai/next", {{"kind", "data"}}).status, 400);
  EXPECT_EQ(api.post("/test/ai/next", {{"kind", "error"}, {"route", "nowhere"}}).status, 400);
}

TEST_F(AiTest, LongBreakdownSubjectKeepsSubtaskTitlesShort) {
  std::string subject;
  for (int i = 0; i < 300; ++i) subject += "长";
  Resp r = api.post("/api/v1/ai/chat", {{"message", "帮我拆解“" + subject + "”"}}, me.access);
  ASSERT_EQ(r.status, 200) << r.raw;
  for (const auto& st : r.data()["data"]["result"]["subtasks"]) {
    const std::string title = st["title"];
    size_t chars = 0;
    // Counts the bytes that start a character, because size() would count bytes: 长 takes three, so
    // 200 of them are 600 bytes.
    for (unsigned char c : title) chars += (c & 0xc0) != 0x80;
    EXPECT_LE(chars, 200u) << title;
  }
}

TEST_F(AiTest, StreamIsNeverCompressed) {
  // A compressed event stream is held back by the compressor until its end.
  httplib::Client raw("127.0.0.1", service.port());
  raw.set_decompress(false);
  httplib::Headers h = Api::headers(me.access);
  h.emplace("Accept", "text/event-stream");
  // Offers three encodings, which gives the service the choice to compress; it must decline.
  h.emplace("Accept-Encoding", "br, gzip, deflate");
  auto r = raw.Post("/api/v1/ai/parse/stream", h, json{{"userInput", "明天开会"}}.dump(), "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_FALSE(r->has_header("Content-Encoding"));
  EXPECT_EQ(r->body.rfind("data: ", 0), 0u) << r->body.substr(0, 40);
}

TEST_F(AiTest, RulesReadSentencesAsMeant) {
  // Wednesday 2025-03-05 08:00 UTC (the service runs in UTC here).
  api.post("/test/clock", {{"now", "2025-03-05T08:00:00.000Z"}});
  struct Case {
    const char* input;
    const char* title;
    const char* start;  // nullptr: no start and no due date
  };
  // Several of these hold words that look like a time: 一点 in 快一点 is not one o'clock, and 三楼 is a
  // floor, not an hour. 每周一 gives the next Monday, the 10th. A time without a day means today,
  // 16:30 on the 5th, and a day without a time starts at 09:00.
  const std::vector<Case> cases = {
      {"今晚8点看电影", "看电影", "2025-03-05T20:00:00.000Z"},
      {"帮我快一点写完报告", "快一点写完报告", nullptr},
      {"每周一例会", "例会", "2025-03-10T09:00:00.000Z"},
      {"3月15号开会", "开会", "2025-03-15T09:00:00.000Z"},
      {"周日爬山", "爬山", "2025-03-09T09:00:00.000Z"},
      {"明天三楼开会", "三楼开会", "2025-03-06T09:00:00.000Z"},
      {"下午4点半一起吃饭", "一起吃饭", "2025-03-05T16:30:00.000Z"},
      {"在家办公", "在家办公", nullptr},
  };
  for (const auto& c : cases) {
    Resp r = api.post("/api/v1/ai/parse", {{"userInput", c.input}}, me.access);
    ASSERT_EQ(r.status, 200) << r.raw;
    const json& d = r.data()["data"];
    EXPECT_EQ(d["title"], c.title) << c.input;
    if (c.start) {
      EXPECT_EQ(d.value("startDate", ""), c.start) << c.input;
    } else {
      EXPECT_FALSE(d.contains("startDate")) << c.input << " " << d.dump();
      EXPECT_FALSE(d.contains("dueDate")) << c.input << " " << d.dump();
    }
  }

  struct Subject {
    const char* message;
    const char* title;
  };
  // No quotes mark the subject here, so the words around it, such as 把, 拆成几步 or 这个任务, have to be
  // cut away. The first message also holds 安排, the word of a schedule request, yet must be taken
  // as a breakdown.
  for (const Subject& c : std::vector<Subject>{{"把这个安排拆开", "这个安排"},
                                               {"帮我把年度报告拆成几步", "年度报告"},
                                               {"帮我拆解准备Q2汇报PPT这个任务", "准备Q2汇报PPT"},
                                               {"拆解任务：写周报", "写周报"}}) {
    Resp r = api.post("/api/v1/ai/chat", {{"message", c.message}}, me.access);
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(r.data()["data"]["intent"], "breakdown") << c.message;
    EXPECT_EQ(r.data()["data"]["result"]["parentTask"]["title"], c.title) << c.message;
  }
}

TEST_F(AiTest, ScheduleKeepsFixedTimesAndNamesTheSlotsUsed) {
  // 19:00: today's L4 and L3 slots are over, so they are tomorrow's.
  api.post("/test/clock", {{"now", "2025-03-05T19:00:00.000Z"}});
  // The meeting has both a start and a due date and must come back as fixed. Its place follows
  // from its hour, 15:00 in L3, and not from its high importance.
  json meeting = new_task(api, me,
                          {{"title", "周会"}, {"startDate", "2025-03-06T15:00:00.000Z"},
                           {"dueDate", "2025-03-06T16:00:00.000Z"}, {"importance", "high"}});
  // The expected layout: tidy takes 09:00 to 10:40 in L4, which lasts 150 minutes; plan needs 200
  // and takes 11:30 to 14:50 in L3; the 10 minutes left before the meeting are too few for the
  // last task's 120, which goes from 16:00 to 18:00, the end of the slot.
  json plan = new_task(api, me, {{"title", "写方案"}, {"duration", 200}});
  json tidy = new_task(api, me, {{"title", "整理资料"}, {"duration", 100}});
  json review = new_task(api, me, {{"title", "复盘"}, {"duration", 120}});
  Resp r = api.post_empty("/api/v1/ai/schedule", me.access);
  ASSERT_EQ(r.status, 200) << r.raw;
  const json& result = r.data()["data"];
  const json& m = result["mapped"];

  // Returns null for an id that is not in the list. Indexing that null gives null again, so the
  // date checks fail with the schedule printed instead of throwing.
  auto find = [&](const json& list, const json& id) -> json {
    for (const auto& item : list)
      if (item["id"] == id) return item;
    return nullptr;
  };
  const json fixed = find(m["L3"], meeting["id"]);
  ASSERT_TRUE(fixed.is_object()) << m.dump();
  EXPECT_EQ(fixed["fixed"], true);
  EXPECT_EQ(fixed["startDate"], "2025-03-06T15:00:00.000Z");
  EXPECT_EQ(fixed["suggestedDueDate"], "2025-03-06T16:00:00.000Z");

  // Nothing else is put over the meeting.
  for (const char* level : {"L4", "L3", "L2"})
    for (const auto& item : m[level]) {
      if (item["id"] == meeting["id"]) continue;
      // The schedule states the end, so the start is worked back from the duration in
      // milliseconds: 14:50 less 200 * 60000 is 11:30.
      const int64_t due = *qs::parse_iso(item["suggestedDueDate"].get<std::string>());
      const int64_t start = due - item["duration"].get<int64_t>() * 60000;
      EXPECT_TRUE(due <= *qs::parse_iso("2025-03-06T15:00:00.000Z") ||
                  start >= *qs::parse_iso("2025-03-06T16:00:00.000Z"))
          << item.dump();
    }
  EXPECT_EQ(find(m["L4"], tidy["id"])["suggestedDueDate"], "2025-03-06T10:40:00.000Z") << m.dump();
  EXPECT_EQ(find(m["L3"], plan["id"])["suggestedDueDate"], "2025-03-06T14:50:00.000Z") << m.dump();
  EXPECT_EQ(find(m["L3"], review["id"])["suggestedDueDate"], "2025-03-06T18:00:00.000Z") << m.dump();
  // L3 in time order: the plan before the meeting before the review.
  ASSERT_EQ(m["L3"].size(), 3u);
  EXPECT_EQ(m["L3"][1]["id"], meeting["id"]);

  EXPECT_EQ(result["slots"]["L4"], json::parse(R"([{"start":"2025-03-06T09:00:00.000Z","end":"2025-03-06T11:30:00.000Z"}])"));
  EXPECT_EQ(result["slots"]["L3"], json::parse(R"([{"start":"2025-03-06T11:30:00.000Z","end":"2025-03-06T18:00:00.000Z"}])"));
  EXPECT_TRUE(result["slots"]["L2"].empty());
}
