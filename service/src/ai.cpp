// Assistant endpoints under /api/v1/ai; answers come from the rules in ai_rules.
#include "ai.hpp"

#include <chrono>
#include <ctime>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "ai_provider.hpp"
#include "ai_rules.hpp"
#include "task_model.hpp"
#include "validate.hpp"

namespace qs {

namespace {

// Builds the inner result object. scripted() passes it to write_envelope as the envelope's data,
// so a client meets two levels: the envelope's own status and message, then this success flag with
// the payload under it.
json success(json payload) { return json{{"success", true}, {"data", std::move(payload)}}; }

// A scripted answer queued by test control. For the stream, "no_json" and "data" give
// the text to stream instead of a draft and "slow" the pause between its pieces; every
// other script answers here.
struct Scripted {
  // True once a response has been written to ctx.res. The handler must then return nullptr at once
  // and do no further work.
  bool answered = false;
  // Set only for a streaming caller; other callers get the same scripts answered in place.
  std::optional<std::string> stream_text;
  // Nonzero only for a "slow" script asked for by the stream route, where it also keeps the model
  // out of the answer.
  int delay_ms = 0;
};

// Handlers call this after checking the request, so bad input fails before a script is taken. The
// route name picks the script, and with none queued the default result lets the handler carry on
// as usual.
Scripted scripted(Ctx& ctx, const char* route, bool stream) {
  auto s = ctx.app.take_ai_script(ctx.user().user_id, route);
  if (!s) return {};
  // "slow" never answers. A plain route sleeps here and then computes its normal result, while the
  // stream route gets the delay back and spreads it between its pieces.
  if (s->kind == "slow") {
    if (!stream) std::this_thread::sleep_for(std::chrono::milliseconds(s->delay_ms));
    return {false, std::nullopt, s->delay_ms};
  }
  if (s->kind == "no_json") {
    const std::string text = s->text.empty() ? "抱歉，我没能理解你的意思，可以换个说法吗？" : s->text;
    if (stream) return {false, text};
    write_envelope(ctx.res, 200, "success", success(text));
  } else if (s->kind == "data") {
    // A stream sends the scripted data as text, unparsed. The plain route below parses it, so
    // there it has to be valid JSON or the parse throws.
    if (stream) return {false, s->data};
    write_envelope(ctx.res, 200, "success", success(json::parse(s->data)));
  } else if (s->kind == "non_json") {
    // A status of 0 counts as unset and becomes 502; the "error" script uses 503 in the same way.
    ctx.res.status = s->status ? s->status : 502;
    ctx.res.set_content("<html><body><h1>502 Bad Gateway</h1></body></html>", "text/html");
  } else if (s->kind == "unauthorized") {
    write_envelope(ctx.res, 401, "登录已过期，请重新登录", nullptr);
  } else if (s->kind == "unsuccessful") {
    // This failure sits inside a 200 envelope: the outer message still says "success" and only the
    // inner flag is false.
    json data{{"success", false},
              {"data", nullptr},
              {"message", s->message.empty() ? "AI 未能处理该请求" : s->message}};
    write_envelope(ctx.res, 200, "success", data);
  } else {  // "error"
    write_envelope(ctx.res, s->status ? s->status : 503,
                   s->message.empty() ? "AI 服务繁忙，请稍后再试" : s->message, nullptr);
  }
  // Each branch that reaches this point has filled ctx.res itself, so the handler's nullptr is not
  // the answer.
  ctx.raw = true;
  return {true, std::nullopt};
}

// The event stream: "data: {"content": ...}" lines, then "data: [DONE]". The bytes go
// out in pieces that cut through lines and multi-byte characters.
void stream_text(Ctx& ctx, const std::string& content, int delay_ms) {
  // The whole event text is built first and cut into network pieces afterwards. The cuts therefore
  // ignore event borders, and a client has to buffer until it sees a full line.
  std::string sse;
  std::string rest = content;
  while (!rest.empty()) {
    const std::string piece = utf8_prefix(rest, 6);
    // Erasing by the piece's byte size keeps the events gapless: joined together, their contents
    // give back the original text.
    rest.erase(0, piece.size());
    sse += "data: " + dump(json{{"content", piece}}) + "\n\n";
  }
  sse += "data: [DONE]\n\n";
  auto chunks = std::make_shared<std::vector<std::string>>();
  static const size_t kSizes[] = {37, 61, 23, 79, 45, 53};
  // The sizes repeat in a fixed cycle, so the same text is cut the same way each time. For 100
  // bytes of plain ASCII the cuts fall at 37, 98 and 100.
  for (size_t pos = 0, i = 0; pos < sse.size(); ++i) {
    size_t end = std::min(pos + kSizes[i % 6], sse.size());
    // Prefer a cut just after the first byte of a multi-byte character nearby.
    for (size_t k = end; k < std::min(end + 12, sse.size()); ++k) {
      // Only the lead byte of a multi-byte character has both top bits set; ASCII and continuation
      // bytes fail the test. If a three-byte character starts at offset 38 and end is 37, k
      // reaches 39, sse[38] matches, and the piece ends after one byte of that character. The
      // search adds at most 11 bytes to a piece.
      if ((static_cast<unsigned char>(sse[k - 1]) & 0xc0) == 0xc0) {
        end = k;
        break;
      }
    }
    chunks->push_back(sse.substr(pos, end - pos));
    pos = end;
  }
  ctx.raw = true;
  ctx.res.status = 200;
  ctx.res.set_header("Cache-Control", "no-cache");
  ctx.res.set_header("X-Accel-Buffering", "no");
  // The HTTP library calls the provider after this function has returned, once per piece. The
  // position and the pieces are therefore held by shared pointers that the lambda owns, not by
  // locals.
  auto next = std::make_shared<size_t>(0);
  // Without a scripted delay the pieces are still 4 ms apart.
  const int pause_ms = delay_ms > 0 ? delay_ms : 4;
  // Exactly "text/event-stream": the HTTP library compresses (and so holds back)
  // any other text type, which would deliver the stream only at its end.
  ctx.res.set_chunked_content_provider(
      "text/event-stream", [chunks, next, pause_ms](size_t, httplib::DataSink& sink) {
        if (*next >= chunks->size()) {
          sink.done();
          return true;
        }
        // The first piece goes out without a pause; the delay falls only between pieces.
        if (*next > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        const std::string& c = (*chunks)[(*next)++];
        return sink.write(c.data(), c.size());
      });
}

// Declared early because model_breakdown() needs it before its definition further down.
std::optional<std::string> task_with_title(Ctx& ctx, const std::string& title);

// ---- the configured language model ----

// "2025-03-05 16:00 星期三（UTC+08:00）": the local moment a model reads dates from.
std::string local_now_text(int64_t now_ms) {
  const time_t t = static_cast<time_t>(now_ms / 1000);
  struct tm v {};
  // Uses the time zone of the process, so the weekday and the offset shown to the model follow the
  // server's setting, not the user's.
  localtime_r(&t, &v);
  static const char* kDays[] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};
  char when[32], zone[8];
  std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &v);
  std::strftime(zone, sizeof zone, "%z", &v);
  const std::string z(zone);
  // strftime gives the offset as "+0800"; it is split after three characters to read "+08:00".
  // tm_wday counts from Sunday as 0, which is why kDays starts there.
  return std::string(when) + " " + kDays[v.tm_wday] + "（UTC" + z.substr(0, 3) + ":" + z.substr(3) + "）";
}

// Must keep the {now} mark, because model_messages() replaces it and std::string::replace throws
// when the mark is not found. The title is the one field model_draft() insists on.
const char* kDraftPrompt =
    "你是岚笺 Quillet 的任务助手。现在是 {now}。把用户的话整理成一个待办任务：先用一句话回应，"
    "再给出一个 ```json 代码块，内容是一个对象，字段：title（简短标题，不含日期和时间词）、"
    "description（可选）、startDate 与 dueDate（可选，带时区的 ISO 8601 时间；说“某时之前”只填 dueDate）、"
    "duration（可选，分钟数）、allDay（布尔值）、importance（\"high\"、\"medium\" 或 \"low\"）、"
    "tags（文本列表）、followUpQuestion（可选，需要追问时填写）。";

// The key names here are the ones model_breakdown() reads, so the two have to change together. The
// text asks for 3 to 8 subtasks, but the reader accepts from 1 to 20. It needs the {now} mark too.
const char* kBreakdownPrompt =
    "你是岚笺 Quillet 的任务助手。现在是 {now}。把用户要拆解的任务拆成 3 到 8 个按顺序执行的子任务。"
    "只输出一个 JSON 对象：{\"parentTask\": {\"title\": 任务标题, \"description\": 说明}, "
    "\"subtasks\": [{\"title\": 子任务标题, \"duration\": 分钟数, \"importance\": \"high\" 或 "
    "\"medium\" 或 \"low\"}], \"followUpQuestion\": 可选的追问}。";

// The system prompt, the conversation so far and the user's text.
json model_messages(const char* prompt, int64_t now_ms, const json& context, const std::string& text) {
  std::string system = prompt;
  // 5 is the length of "{now}"; only the first mark is replaced.
  system.replace(system.find("{now}"), 5, local_now_text(now_ms));
  json messages = json::array({json{{"role", "system"}, {"content", system}}});
  // Each entry needs a role and a string content, which the chat handler ensures when it rebuilds
  // the list; the other callers pass an empty array. Earlier messages are shortened to 2000 here,
  // though chat accepts longer ones, while the user's current text goes in whole.
  for (const auto& m : context)
    messages.push_back(json{{"role", m["role"]}, {"content", utf8_prefix(m["content"].get<std::string>(), 2000)}});
  messages.push_back(json{{"role", "user"}, {"content", text}});
  return messages;
}

// A draft from the model: an object with a title, or nothing.
std::optional<json> model_draft(const ai::Provider& p, int64_t now_ms, const json& context, const std::string& text) {
  // Nothing is returned on a failed request, an answer without an object, or a blank title. The
  // callers treat all three alike and use ai::parse_draft instead.
  auto answer = ai::complete(p, model_messages(kDraftPrompt, now_ms, context, text));
  if (!answer) return std::nullopt;
  auto draft = ai::object_in(*answer);
  if (!draft || !draft->contains("title") || !(*draft)["title"].is_string() ||
      trim((*draft)["title"].get<std::string>()).empty())
    return std::nullopt;
  return draft;
}

// A breakdown from the model, its subtasks checked; nothing when it gives none.
std::optional<json> model_breakdown(Ctx& ctx, const ai::Provider& p, const json& context, const std::string& text,
                                    const std::string& subject) {
  // The subject is the title the caller already knows, or empty. It takes precedence over the
  // title the model gives, so the model cannot rename an existing task.
  auto answer = ai::complete(p, model_messages(kBreakdownPrompt, ctx.now(), context, text));
  if (!answer) return std::nullopt;
  auto got = ai::object_in(*answer);
  if (!got || !got->contains("subtasks") || !(*got)["subtasks"].is_array()) return std::nullopt;
  json subtasks = json::array();
  for (const auto& st : (*got)["subtasks"]) {
    // One malformed subtask is skipped and the rest are kept; the answer is refused only if none
    // survive.
    if (!st.is_object() || !st.contains("title") || !st["title"].is_string()) continue;
    const std::string title = utf8_prefix(trim(st["title"].get<std::string>()), 200);
    if (title.empty()) continue;
    json item{{"title", title}};
    if (st.contains("duration") && st["duration"].is_number()) {
      const double d = st["duration"].get<double>();
      // Minutes from 1 up to a full day are kept and fractions are cut off: 45.7 becomes 45, while
      // 0.5 or 2000 leaves the subtask without a duration.
      if (d >= 1 && d <= 1440) item["duration"] = static_cast<int64_t>(d);
    }
    // The null default makes a missing importance fail the string test, so it ends as empty text
    // and the field is left out.
    const std::string importance = st.value("importance", json()).is_string() ? st["importance"].get<std::string>() : "";
    if (importance == "high" || importance == "medium" || importance == "low") item["importance"] = importance;
    subtasks.push_back(std::move(item));
    if (subtasks.size() >= 20) break;
  }
  // An empty list counts as no answer, which sends the caller to the rules.
  if (subtasks.empty()) return std::nullopt;
  const json parent_in = got->value("parentTask", json::object());
  std::string title = subject;
  std::string description;
  if (parent_in.is_object()) {
    if (title.empty() && parent_in.value("title", json()).is_string())
      title = utf8_prefix(trim(parent_in["title"].get<std::string>()), 200);
    if (parent_in.value("description", json()).is_string())
      description = utf8_prefix(parent_in["description"].get<std::string>(), 10000);
  }
  // Reached with an empty title only when neither the caller nor the model supplied one.
  if (title.empty()) title = "未命名任务";
  json parent{{"title", title}, {"description", description}};
  // When the user already has a task with exactly this title, its id ties the breakdown to it. The
  // breakdown route replaces this id with the requested one, since several tasks can share a
  // title.
  if (auto id = task_with_title(ctx, title)) parent = json{{"id", *id}, {"title", title}, {"description", description}};
  json result{{"parentTask", parent}, {"subtasks", subtasks}};
  if (got->value("followUpQuestion", json()).is_string())
    result["followUpQuestion"] = utf8_prefix(got->value("followUpQuestion", ""), 1000);
  return result;
}

// The model's answer streamed through as it arrives; the rules' answer when the model
// fails before or during it, or gives no task.
void stream_model(Ctx& ctx, ai::Provider provider, json messages, std::string fallback) {
  ctx.raw = true;
  ctx.res.status = 200;
  ctx.res.set_header("Cache-Control", "no-cache");
  ctx.res.set_header("X-Accel-Buffering", "no");
  // The provider does all its work in one call. The flag makes a further call finish the stream
  // instead of asking the model again.
  auto started = std::make_shared<bool>(false);
  ctx.res.set_chunked_content_provider(
      "text/event-stream",
      [provider = std::move(provider), messages = std::move(messages), fallback = std::move(fallback),
       started](size_t, httplib::DataSink& sink) {
        if (*started) {
          sink.done();
          return true;
        }
        *started = true;
        // Set when a write to the client fails. send() then returns false, which makes
        // ai::stream() abort the request to the model, and no fallback is sent to a closed
        // connection.
        bool gone = false;
        auto send = [&](const std::string& piece) {
          const std::string line = "data: " + dump(json{{"content", piece}}) + "\n\n";
          if (!gone && !sink.write(line.data(), line.size())) gone = true;
          return !gone;
        };
        std::string text;
        const bool ok = ai::stream(provider, messages, [&](const std::string& piece) {
          // The pieces are also collected, because whether the answer holds a task can only be
          // judged once it is complete.
          text += piece;
          return send(piece);
        });
        if (gone) return false;
        // An answer that breaks off, or holds no task, is followed by the rules' one.
        const auto draft = ok ? ai::object_in(text) : std::nullopt;
        if (!draft || !draft->contains("title")) {
          // By now the client may have received part of the model's answer, which cannot be taken
          // back. The newline separates it from the rules' text that follows.
          if (!text.empty()) send("\n");
          // Works on a copy, since captured values are const inside this lambda.
          for (std::string rest = fallback; !rest.empty();) {
            const std::string piece = utf8_prefix(rest, 6);
            rest.erase(0, piece.size());
            if (!send(piece)) return false;
          }
        }
        static const std::string kDone = "data: [DONE]\n\n";
        if (!sink.write(kDone.data(), kDone.size())) return false;
        sink.done();
        return true;
      });
}

std::string user_input(const json& b) {
  return text_of(required(b, "userInput", "输入内容"), "输入内容", 1, 2000);
}

void check_list_id(const json& b) {
  // An absent or null list is accepted. uuid_of is called for its check alone and its result is
  // dropped.
  if (auto* v = member(b, "currentListId"); v && !v->is_null()) uuid_of(*v, "清单");
}

// Used for reading and also inside the write that saves, so both routes return the same shape.
json load_preferences(Conn& c, const std::string& user) {
  auto st = c.prepare("SELECT chronotype, energy_slots FROM ai_preferences WHERE user_id = ?");
  st.bind(user);
  if (!st.step()) return ai::default_preferences();
  json slots = json::parse(st.text(1), nullptr, false);
  // Stored slots that do not parse to a list are replaced by the preset for the stored chronotype.
  // The parse is told not to throw, so a damaged row still gives a usable answer.
  if (!slots.is_array()) slots = ai::preset_slots(st.text(0));
  return json{{"chronotype", st.text(0)}, {"energySlots", slots}};
}

// Tasks and preferences are gathered in one read; the schedule is computed after it, outside the
// database callback. Only open, undeleted tasks count, at most the first 500 in the user's own
// order.
json make_schedule(Ctx& ctx) {
  const std::string user = ctx.user().user_id;
  std::vector<ai::OpenTask> tasks;
  json prefs;
  ctx.app.db->read([&](Conn& c) {
    auto st = c.prepare(
        "SELECT id, title, importance, task_state, duration, due_date, start_date, sort_order, all_day "
        "FROM tasks WHERE user_id = ? AND deleted_at IS NULL AND task_state NOT IN ('done', "
        "'cancelled') ORDER BY sort_order ASC, created_at ASC LIMIT 500");
    st.bind(user);
    while (st.step()) {
      ai::OpenTask t;
      t.id = st.text(0);
      t.title = st.text(1);
      t.importance = st.text(2);
      t.task_state = st.text(3);
      if (!st.is_null(4)) t.duration = st.i64(4);
      if (auto due = st.opt_text(5)) t.due_ms = parse_iso(*due);
      if (auto start = st.opt_text(6)) t.start_ms = parse_iso(*start);
      // A task with only a start time is treated as due at that time: a start of 09:00 and no due
      // date gives a due time of 09:00. This has to come after both columns are read.
      if (!t.due_ms) t.due_ms = t.start_ms;
      t.order = st.f64(7);
      t.all_day = st.i64(8) != 0;
      tasks.push_back(std::move(t));
    }
    prefs = load_preferences(c, user);
  });
  return ai::schedule(tasks, prefs, ctx.now());
}

// Matches the exact title among the user's undeleted tasks, finished ones included. The most
// recently created one wins when titles repeat.
std::optional<std::string> task_with_title(Ctx& ctx, const std::string& title) {
  return ctx.app.db->read([&](Conn& c) -> std::optional<std::string> {
    auto st = c.prepare(
        "SELECT id FROM tasks WHERE user_id = ? AND deleted_at IS NULL AND title = ? "
        "ORDER BY created_at DESC LIMIT 1");
    st.bind(ctx.user().user_id, title);
    if (!st.step()) return std::nullopt;
    return st.text(0);
  });
}

// Returns a list rebuilt from the checked fields, so what gets stored has exactly the four known
// keys per slot.
json slots_of(const json& v) {
  // Hours must have two digits: "09:30" passes and "9:30" does not. "24:00" is allowed so that a
  // slot can run to the end of the day.
  static const std::regex kTime("^([01][0-9]|2[0-3]):[0-5][0-9]$|^24:00$");
  static const std::regex kColor("^#[0-9A-Fa-f]{6}$");
  if (!v.is_array() || v.empty() || v.size() > 12) fail(400, "精力时段必须是 1 到 12 项的列表");
  json out = json::array();
  for (const auto& s : v) {
    if (!s.is_object()) fail(400, "精力时段格式不正确");
    reject_unknown(s, {"level", "start", "end", "color"});
    json slot;
    slot["level"] = enum_of(required(s, "level", "精力等级"), "精力等级", {"L4", "L3", "L2"});
    for (const char* key : {"start", "end"}) {
      const json& t = required(s, key, "时段时间");
      if (!t.is_string() || !std::regex_match(t.get_ref<const std::string&>(), kTime))
        fail(400, "时段时间必须是 HH:MM");
      slot[key] = t;
    }
    // Comparing text works because the times are zero-padded and equally long. "22:00" to "02:00"
    // is refused, so a slot cannot cross midnight, and "24:00" can never be a start.
    if (slot["start"].get<std::string>() >= slot["end"].get<std::string>())
      fail(400, "时段的结束时间必须晚于开始时间");
    const json& color = required(s, "color", "时段颜色");
    if (!color.is_string() || !std::regex_match(color.get_ref<const std::string&>(), kColor))
      fail(400, "时段颜色格式不正确");
    slot["color"] = color;
    out.push_back(slot);
  }
  return out;
}

}  // namespace

// Handlers that take input check it first, then ask for a script, and only then do the real work.
// A nullptr result means the response was already set up through ctx.res.
void register_ai_routes(Router& r) {
  r.post(R"(/api/v1/ai/parse/stream)", Access::User, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"userInput", "currentListId"});
    const std::string input = user_input(b);
    check_list_id(b);
    const Scripted sc = scripted(ctx, "stream", true);
    if (sc.answered) return nullptr;
    if (sc.stream_text) {
      stream_text(ctx, *sc.stream_text, sc.delay_ms);
      return nullptr;
    }
    // The rules' answer is prepared before the model is asked, because stream_model() needs it
    // ready as the fallback once the handler has returned.
    std::string rules = ai::draft_answer_text(ai::parse_draft(input, ctx.now()));
    // A scripted delay skips the model, so a "slow" stream has the rules' text at the scripted
    // pace.
    if (auto provider = sc.delay_ms ? std::nullopt : ai::default_provider(ctx.app)) {
      stream_model(ctx, std::move(*provider), model_messages(kDraftPrompt, ctx.now(), json::array(), input),
                   std::move(rules));
      return nullptr;
    }
    stream_text(ctx, rules, sc.delay_ms);
    return nullptr;
  });

  r.post(R"(/api/v1/ai/parse)", Access::User, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"userInput", "currentListId"});
    const std::string input = user_input(b);
    check_list_id(b);
    if (scripted(ctx, "parse", false).answered) return nullptr;
    // Having no provider and getting no usable draft both fall through to the rules.
    if (auto provider = ai::default_provider(ctx.app))
      if (auto draft = model_draft(*provider, ctx.now(), json::array(), input)) return success(*draft);
    return success(ai::parse_draft(input, ctx.now()));
  });

  r.post(R"(/api/v1/ai/chat)", Access::User, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"message", "context"});
    const std::string message = text_of(required(b, "message", "消息"), "消息", 1, 2000);
    // Rebuilt with only role and content, which is the form model_messages() relies on. A missing
    // or null context leaves it empty.
    json context = json::array();
    if (auto* c = member(b, "context"); c && !c->is_null()) {
      if (!c->is_object()) fail(400, "对话上下文格式不正确");
      reject_unknown(*c, {"messages"});
      if (auto* m = member(*c, "messages"); m && !m->is_null()) {
        if (!m->is_array() || m->size() > 50) fail(400, "对话上下文格式不正确");
        for (const auto& e : *m) {
          if (!e.is_object()) fail(400, "对话上下文格式不正确");
          reject_unknown(e, {"role", "content"});
          enum_of(required(e, "role", "对话角色"), "对话角色", {"user", "assistant"});
          const auto content = opt_text_of(required(e, "content", "对话内容"), "对话内容", 20000);
          // Content must be a string for model_messages(), so an empty optional becomes empty
          // text.
          context.push_back(json{{"role", e["role"]}, {"content", content.value_or("")}});
        }
      }
    }
    if (scripted(ctx, "chat", false).answered) return nullptr;
    // "breakdown" and "schedule" have their own paths; any other intent is answered as a task
    // draft.
    const std::string intent = ai::detect_intent(message);
    // The schedule is placed by the rules, which keep fixed times; the model answers the rest.
    const auto provider = intent == "schedule" ? std::nullopt : ai::default_provider(ctx.app);
    json result;
    if (intent == "breakdown") {
      const std::string title = ai::breakdown_subject(message);
      std::optional<json> got;
      if (provider) got = model_breakdown(ctx, *provider, context, message, title);
      // An empty subject skips the title lookup, so the rules receive no task id.
      result = got ? *got : ai::breakdown(title, "", title.empty() ? std::nullopt : task_with_title(ctx, title));
    } else if (intent == "schedule") {
      result = make_schedule(ctx);
    } else {
      std::optional<json> got;
      if (provider) got = model_draft(*provider, ctx.now(), context, message);
      result = got ? *got : ai::parse_draft(message, ctx.now());
    }
    return success(json{{"intent", intent}, {"result", result}});
  });

  r.post(R"(/api/v1/ai/breakdown)", Access::User, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"taskId", "title", "description"});
    std::string title, description;
    std::optional<std::string> id;
    // A given taskId decides everything: title and description come from the stored task, and any
    // sent in the body are ignored. Without it the title is required.
    if (auto* v = member(b, "taskId"); v && !v->is_null()) {
      id = uuid_of(*v, "任务");
      auto row = ctx.app.db->read([&](Conn& c) { return load_task(c, *id, ctx.user().user_id); });
      if (!row) fail(404, "任务不存在");
      title = text_value((*row)[kTitle]).value_or("");
      description = text_value((*row)[kDescription]).value_or("");
    } else {
      title = text_of(required(b, "title", "任务标题"), "任务标题", 1, 200);
      if (auto* d = member(b, "description"); d && !d->is_null())
        description = opt_text_of(*d, "任务描述", 10000).value_or("");
    }
    if (scripted(ctx, "breakdown", false).answered) return nullptr;
    if (auto provider = ai::default_provider(ctx.app)) {
      const std::string text = description.empty() ? "拆解任务：" + title : "拆解任务：" + title + "\n" + description;
      // The title is passed as the subject, so the parent keeps it whatever the model writes.
      if (auto got = model_breakdown(ctx, *provider, json::array(), text, title)) {
        // Overrides the id found by title, which could belong to a newer task with the same name.
        if (id) (*got)["parentTask"]["id"] = *id;
        return success(*got);
      }
    }
    return success(ai::breakdown(title, description, id));
  });

  r.post(R"(/api/v1/ai/schedule)", Access::User, [](Ctx& ctx) -> json {
    // The body may carry no fields at all.
    reject_unknown(ctx.body(), {});
    if (scripted(ctx, "schedule", false).answered) return nullptr;
    return success(make_schedule(ctx));
  });

  r.get(R"(/api/v1/ai/schedule/today)", Access::User, [](Ctx& ctx) -> json {
    // Shares the script name "schedule" with the POST route, so a script queued under it can be
    // taken by either.
    if (scripted(ctx, "schedule", false).answered) return nullptr;
    return success(make_schedule(ctx));
  });

  r.get(R"(/api/v1/ai/preferences)", Access::User, [](Ctx& ctx) -> json {
    if (scripted(ctx, "preferences", false).answered) return nullptr;
    return success(ctx.app.db->read([&](Conn& c) { return load_preferences(c, ctx.user().user_id); }));
  });

  r.put(R"(/api/v1/ai/preferences)", Access::User, [](Ctx& ctx) -> json {
    const json& b = ctx.body();
    reject_unknown(b, {"chronotype", "energySlots"});
    const std::string chronotype = enum_of(required(b, "chronotype", "作息类型"), "作息类型",
                                           {"early_bird", "intermediate", "night_owl"});
    // Leaving out energySlots, or sending null, stores the preset of the chosen chronotype and so
    // replaces custom slots saved earlier.
    json slots = ai::preset_slots(chronotype);
    if (auto* v = member(b, "energySlots"); v && !v->is_null()) slots = slots_of(*v);
    // The input is already checked here, but nothing is saved when a script answers.
    if (scripted(ctx, "preferences", false).answered) return nullptr;
    return success(ctx.app.db->write([&](Conn& c) {
      // Each user has one row: the first save inserts it and later ones update it through the
      // conflict on user_id.
      c.prepare(
           "INSERT INTO ai_preferences (user_id, chronotype, energy_slots, updated_at) "
           "VALUES (?, ?, ?, ?) ON CONFLICT(user_id) DO UPDATE SET chronotype = excluded.chronotype, "
           "energy_slots = excluded.energy_slots, updated_at = excluded.updated_at")
          .bind(ctx.user().user_id, chronotype, dump(slots), ctx.now_iso())
          .run();
      // Read back within the same write, so the reply shows what was stored.
      return load_preferences(c, ctx.user().user_id);
    }));
  });
}

}  // namespace qs
