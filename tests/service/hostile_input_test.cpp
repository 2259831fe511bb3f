// Hostile bodies, content types and texts on every route that takes a body: each is
// answered with a 4xx envelope, nothing of it is stored, and the service lives on.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>

#include "service_harness.hpp"

using namespace svc;

namespace {

// {"a":{"a":...{}}} with `depth` levels.
std::string nested_object(size_t depth) {
  std::string s;
  // Each level adds five characters in front and one behind, and the innermost {} adds two. A
  // depth of 2 gives {"a":{"a":{}}}, which is 14 characters and three objects, one more than
  // depth.
  s.reserve(depth * 6 + 2);
  for (size_t i = 0; i < depth; ++i) s += "{\"a\":";
  s += "{}";
  for (size_t i = 0; i < depth; ++i) s += "}";
  return s;
}

// Here depth is the exact number of arrays: 2 gives [[]]. Keep the difference from nested_object
// in mind when picking depths near the limit.
std::string nested_array(size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Starts one service per test, with an admin address configured so that the admin routes can be
// reached too. Tests use Api for well-formed calls and send() where the method, content type or
// body has to be chosen freely.
class HostileInputTest : public ::testing::Test {
 protected:
  // Must stay above api, which takes its port. Logging in with the address given here yields the
  // ADMIN role that the fuzz test needs.
  ServiceProcess service{{{"--admin-emails", "admin@example.com"}, true, ""}};
  Api api{service.port()};

  // Builds the request by hand, so the body goes out byte for byte, whether or not it is JSON,
  // under the content type given. An empty token leaves the Authorization header out. Api::wrap
  // gives the result the same Resp form as the other calls.
  Resp send(const std::string& method, const std::string& path, const std::string& body,
            const std::string& content_type, const std::string& token) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = body;
    req.set_header("Content-Type", content_type);
    if (!token.empty()) req.set_header("Authorization", "Bearer " + token);
    return Api::wrap(api.client().send(req));
  }
};

// One row of the fuzz table. The sample must be a JSON object, since the fuzz walks its top-level
// members by key; an empty one gets only the sample and the whole-body cases. admin picks which
// account's token is sent.
struct Route {
  std::string method, path;
  json sample;  // a body the route takes, whose values the fuzz replaces one by one
  bool admin = false;
};

}  // namespace

TEST_F(HostileInputTest, DeeplyNestedTaskMetadataIsRefusedNotCrashing) {
  Account a = guest(api);
  // The body that took the service down: about 48,000 levels in about 96 KB.
  const std::string deep = "{\"title\":\"t\",\"aiMetadata\":" + nested_object(48000) + "}";
  // The title is valid, so only the metadata can be the reason for the 400. The failure text is
  // cut to 200 characters to keep a large answer out of the log.
  Resp created = api.post_raw("/api/v1/tasks", deep, a.access);
  EXPECT_EQ(created.status, 400) << created.raw.substr(0, 200);
  // Creating a task right after the refusal shows that the service still works, and gives the
  // PATCH checks a target.
  json task = new_task(api, a, {{"title", "kept"}});
  const std::string path = "/api/v1/tasks/" + task["id"].get<std::string>();
  Resp patched = api.patch(path, json::parse("{\"aiMetadata\":" + nested_object(48000) + "}"), a.access);
  EXPECT_EQ(patched.status, 400);

  // Up to the limit, metadata is kept as sent; one level more, or too large, is refused.
  const json fine = json::parse(nested_object(60));
  Resp ok = api.patch(path, {{"aiMetadata", fine}}, a.access);
  ASSERT_EQ(ok.status, 200) << ok.raw;
  // The depth of 60 above passes and 64 is refused, so the test pins the limit between the two
  // rather than at an exact level.
  EXPECT_EQ(api.patch(path, json::parse("{\"aiMetadata\":" + nested_object(64) + "}"), a.access).status, 400);
  // This metadata is only two levels deep, but its text is 40 KiB, so size alone has to cause the
  // refusal.
  EXPECT_EQ(api.patch(path, {{"aiMetadata", {{"text", std::string(40 * 1024, 'x')}}}}, a.access).status, 400);

  Resp list = api.get("/api/v1/tasks", a.access);
  ASSERT_EQ(list.status, 200);
  // Exactly one task, because the refused POST must not have stored a second one.
  ASSERT_EQ(list.data().size(), 1u) << list.raw.substr(0, 300);
  // The metadata is still the 60-level value, so neither of the refused patches after it overwrote
  // anything.
  EXPECT_EQ(list.data()[0]["aiMetadata"], fine);
  EXPECT_TRUE(service.alive());
}

TEST_F(HostileInputTest, FuzzEveryBodyTakingRoute) {
  Account user = guest(api);
  Account admin = email_login(api, "admin@example.com");
  // Stops here if the login did not give the admin role. Otherwise the admin routes would turn
  // requests away at the access check and their bodies would go untested.
  ASSERT_EQ(admin.user["role"], "ADMIN");
  const std::string task_id = new_task(api, user, {{"title", "t"}})["id"];
  // A second task of the same user, so that the dependency sample refers to a task that exists.
  const std::string other_id = new_task(api, user, {{"title", "u"}})["id"];
  Resp list = api.post("/api/v1/task-lists", {{"name", "清单"}}, user.access);
  ASSERT_EQ(list.status, 200);
  const std::string list_id = list.data()["id"];
  const std::string t = "/api/v1/tasks/" + task_id;
  // A well-formed id that matches nothing. Routes built with it get past the id format, but there
  // is no record for the fuzz to change.
  const std::string none = unknown_uuid();

  // The routes run in this order against the same two accounts, so what one request changes is
  // there for the next. Task and list samples use real ids created above, which lets the bodies be
  // judged on more than a failed lookup. A new route that takes a body needs a row here to be
  // covered.
  const std::vector<Route> routes = {
      {"POST", "/api/v1/auth/guest", {{"deviceId", "fuzz"}}},
      {"POST", "/api/v1/auth/email/send-code", {{"email", "fuzz@example.com"}}},
      {"POST", "/api/v1/auth/email/login", {{"email", "fuzz@example.com"}, {"code", "000000"}, {"deviceId", "d"}}},
      {"POST", "/api/v1/auth/email/login-password", {{"email", "fuzz@example.com"}, {"password", "secret1"}, {"deviceId", "d"}}},
      {"POST", "/api/v1/auth/password/set", {{"email", "fuzz@example.com"}, {"code", "000000"}, {"password", "secret1"}}},
      {"POST", "/api/v1/auth/password/reset", {{"email", "fuzz@example.com"}, {"code", "000000"}, {"newPassword", "secret1"}}},
      {"POST", "/api/v1/auth/password/change", {{"oldPassword", "secret1"}, {"newPassword", "secret2"}}},
      {"POST", "/api/v1/auth/refresh", {{"refreshToken", "not-a-token"}}},
      {"POST", "/api/v1/auth/bind/email", {{"email", "fuzz@example.com"}, {"code", "000000"}, {"deviceId", "d"}}},
      {"POST", "/api/v1/auth/wechat", {{"code", "nope"}, {"deviceId", "d"}, {"type", "open"}}},
      {"PATCH", "/api/v1/users/me", {{"nickname", "昵称"}, {"avatar", "🐱"}}},
      {"POST", "/api/v1/tasks",
       {{"title", "标题"}, {"description", "d"}, {"dueDate", "2030-01-01T10:00:00.000Z"}, {"duration", 30},
        {"checklist", json::array({{{"id", "c1"}, {"text", "x"}, {"checked", false}, {"order", 0}}})},
        {"tags", {"a"}}, {"recurrenceRule", {{"freq", "daily"}, {"interval", 1}}}, {"order", 1},
        {"parentId", nullptr}, {"aiMetadata", {{"k", "v"}}}, {"source", "ai"}, {"importance", "high"}}},
      {"PATCH", t, {{"title", "新标题"}, {"progress", 50}, {"aiMetadata", {{"k", 1}}}, {"listId", list_id}}},
      {"POST", t + "/restore", json::object()},
      {"POST", t + "/complete-instance", {{"scheduledDate", "2030-01-01T10:00:00.000Z"}}},
      {"POST", t + "/skip-instance", {{"scheduledDate", "2030-01-02T10:00:00.000Z"}}},
      {"POST", t + "/reminders", {{"type", "before_start"}, {"offsetMinutes", 15}, {"channel", "in_app"}}},
      {"POST", t + "/dependencies", {{"dependsOnId", other_id}}},
      {"POST", "/api/v1/task-lists", {{"name", "清单"}, {"color", "#3B82F6"}, {"order", 1}}},
      {"PATCH", "/api/v1/task-lists/" + list_id, {{"name", "改名"}, {"color", "#EF4444"}, {"order", 2}}},
      {"POST", "/api/v1/pomodoros", {{"duration", 1500}}},
      {"POST", "/api/v1/pomodoros/" + none + "/complete", json::object()},
      {"POST", "/api/v1/notifications/read", {{"id", none}}},
      {"POST", "/api/v1/notifications/preference", {{"pushEnabled", true}, {"quietHoursStart", 22}, {"quietHoursEnd", 8}}},
      {"POST", "/api/v1/notifications/subscribe",
       {{"endpoint", "https://push.example.com/fuzz"}, {"keys", {{"p256dh", "k"}, {"auth", "a"}}}, {"expirationTime", nullptr}}},
      {"POST", "/api/v1/notifications/unsubscribe", {{"endpoint", "https://push.example.com/fuzz"}}},
      {"POST", "/api/v1/ai/parse/stream", {{"userInput", "明天下午三点开会"}, {"currentListId", list_id}}},
      {"POST", "/api/v1/ai/parse", {{"userInput", "明天下午三点开会"}, {"currentListId", list_id}}},
      {"POST", "/api/v1/ai/chat", {{"message", "帮我拆解任务"}, {"context", {{"messages", json::array({{{"role", "user"}, {"content", "hi"}}})}}}}},
      {"POST", "/api/v1/ai/breakdown", {{"taskId", task_id}, {"title", "t"}, {"description", "d"}}},
      {"POST", "/api/v1/ai/schedule", json::object()},
      {"PUT", "/api/v1/ai/preferences", {{"chronotype", "early_bird"}, {"energySlots", json::array()}}},
      {"POST", "/api/v1/admin/legal", {{"type", "privacy"}, {"content", "正文"}, {"version", "1.0"}}, true},
      {"PUT", "/api/v1/admin/legal/" + none, {{"isActive", true}}, true},
      {"POST", "/api/v1/admin/ai/providers",
       {{"name", "n"}, {"provider", "openai"}, {"baseUrl", "https://api.example.com"}, {"apiKey", "sk-1"},
        {"model", "m"}, {"temperature", 0.7}, {"maxTokens", 100}, {"isActive", true}}, true},
      {"PUT", "/api/v1/admin/ai/providers/" + none, {{"name", "n"}, {"temperature", 1}}, true},
      {"POST", "/api/v1/admin/ai/providers/" + none + "/default", json::object(), true},
      {"POST", "/api/v1/admin/speech/providers", {{"name", "n"}, {"provider", "bailian"}, {"apiKey", "k"}, {"model", "m"}}, true},
      {"PUT", "/api/v1/admin/speech/providers/" + none, {{"name", "n"}}, true},
      {"POST", "/api/v1/admin/speech/providers/" + none + "/default", json::object(), true},
      {"POST", "/test/notifications", {{"userId", user.user_id}, {"title", "t"}, {"body", "b"}}},
      {"POST", "/test/ai/next", {{"kind", "error"}, {"status", 503}, {"message", "m"}, {"userId", none}}},
      {"POST", "/test/clock", {{"advanceSeconds", 0}}},
  };

  // Whole bodies: deep, huge, numerous, malformed or not JSON at all.
  std::mt19937 rng(7);
  std::string noise(4096, '\0');
  for (auto& c : noise) c = static_cast<char>(rng() & 0xff);
  // Wide instead of deep: 200,001 zeros in one flat array, about 400 KB of text. It tests the
  // number of elements apart from nesting depth and from the length of a single string.
  std::string many = "[0";
  for (int i = 0; i < 200000; ++i) many += ",0";
  many += "]";
  // Each of these must be refused by every route in the table, so a body that some route may
  // accept does not belong here. The array of depth 65 sits inside an object, which makes 66
  // levels. The body with a NUL byte is given its length of 11, because a plain literal would end
  // at the NUL.
  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"application/json", nested_array(100000)},
      {"application/json", "{\"x\":" + nested_object(48000) + "}"},
      {"application/json", "{\"x\":" + nested_array(65) + "}"},
      {"application/json", "{\"x\":\"" + std::string(2 * 1024 * 1024, 'x') + "\"}"},
      {"application/json", "{\"x\":" + many + "}"},
      {"application/json", "{"},
      {"application/json", "{\"title\":"},
      {"application/json", "{\"a\":1}trailing"},
      {"application/json", "[1,2]"},
      {"application/json", "\"text\""},
      {"application/json", "null"},
      {"application/json", "{\"x\":1e999999}"},
      {"application/json", "{\"x\":\"\\ud800\"}"},
      {"application/json", "{\"x\":\"\xff\xfe\"}"},
      {"application/json", std::string("{\"x\":\"a\0b\"}", 11)},
      {"application/json", noise},
      {"text/plain", "hello"},
      {"application/x-www-form-urlencoded", "title=x&description=y"},
  };
  // Values put in place of each member of the sample in turn, as JSON texts.
  std::vector<std::string> values = {nested_object(48000), nested_array(100000), nested_object(64),
                                     nested_object(60), nested_array(62)};
  // Adds 15 values to the five above: wrong types, numbers at the edge of their range, empty and
  // very long strings, a blank made of a wide space, an impossible date and a mixed array. Some of
  // them are legal for some members, such as true for a flag.
  for (const json& v : {json(nullptr), json(true), json(-1), json(1.5), json(1e308), json(-1e308),
                        json(UINT64_MAX), json(INT64_MIN), json(""), json(std::string(100000, 'x')),
                        json("\u3000"), json("2025-02-30"), json::array(), json::object(),
                        json::array({1, "x", nullptr, json::object()})})
    values.push_back(v.dump());
  // The quotes are part of the slot. Replacing them along with the marker lets a number, null or
  // object take the place of the string.
  const std::string slot = "\"@hostile@\"";

  int sent = 0;
  // Fails only on a status of 0 or on 500 and above. A 2xx is allowed because a replaced value can
  // still be valid for its member; the whole bodies get a stricter check in the loop below.
  auto expect_refused_or_fine = [&](const Route& r, const Resp& got, const std::string& what) {
    ++sent;
    EXPECT_NE(got.status, 0) << r.method << " " << r.path << ": " << what;
    EXPECT_LT(got.status, 500) << r.method << " " << r.path << ": " << what << "\n" << got.raw.substr(0, 300);
  };
  for (const Route& r : routes) {
    const std::string& token = r.admin ? admin.access : user.access;
    expect_refused_or_fine(r, send(r.method, r.path, r.sample.dump(), "application/json", token), "sample");
    for (size_t i = 0; i < bodies.size(); ++i) {
      Resp got = send(r.method, r.path, bodies[i].second, bodies[i].first, token);
      expect_refused_or_fine(r, got, "body " + std::to_string(i));
      // Unlike the replaced values, no whole body may be accepted, so a 2xx is a failure here.
      EXPECT_GE(got.status, 400) << r.method << " " << r.path << ": body " << i;
    }
    // Replaces one top-level member at a time and leaves the others valid, so that the service
    // gets as far as checking that member. Nested values such as keys or context are replaced as a
    // whole. The loop walks r.sample and changes only the copy, so the iterator stays valid.
    for (auto it = r.sample.begin(); it != r.sample.end(); ++it) {
      json with_slot = r.sample;
      with_slot[it.key()] = "@hostile@";
      const std::string text = with_slot.dump();
      const size_t at = text.find(slot);
      for (size_t v = 0; v < values.size(); ++v) {
        // For {"deviceId":"fuzz"} the text becomes {"deviceId":"@hostile@"}, with the slot at
        // position 12 and 11 characters long. Splicing in null gives {"deviceId":null}. Working on
        // text avoids parsing and dumping the deep values again for each request.
        const std::string body = text.substr(0, at) + values[v] + text.substr(at + slot.size());
        expect_refused_or_fine(r, send(r.method, r.path, body, "application/json", token),
                               it.key() + " = value " + std::to_string(v));
      }
    }
    // Checked after each route, so that a crash is reported against the route that caused it
    // instead of as a string of failures on the routes that follow.
    ASSERT_TRUE(service.alive()) << "the service died on " << r.method << " " << r.path;
  }
  // Guards against tables that were emptied by mistake and would let the loops pass without
  // testing much. A route with a single-member sample already sends 39 requests: the sample, 18
  // bodies and 20 values.
  EXPECT_GT(sent, 1000);

  // The service is alive and its data readable.
  EXPECT_TRUE(service.alive());
  Resp tasks = api.get("/api/v1/tasks?limit=500", user.access);
  EXPECT_EQ(tasks.status, 200);
  EXPECT_EQ(api.get("/api/v1/users/me", user.access).status, 200);
}

TEST_F(HostileInputTest, JsonRoutesRefuseOtherContentTypes) {
  Account a = guest(api);
  const std::string body = json{{"title", "跨站表单"}}.dump();
  struct Case {
    std::string content_type;
    int status;
  };
  // Apart from the multipart case the body is the same valid JSON, so the content type alone
  // decides the status. application/jsonp shows that a matching prefix is not enough, while
  // parameters after a semicolon and a different letter case must be accepted.
  const std::vector<Case> cases = {
      {"text/plain", 415},
      {"text/plain;charset=UTF-8", 415},
      {"application/x-www-form-urlencoded", 415},
      {"multipart/form-data; boundary=x", 415},
      {"application/jsonp", 415},
      {"application/json", 200},
      {"application/json; charset=utf-8", 200},
      {"Application/JSON", 200},
  };
  // The boundary x has to match the one named in the multipart content type above.
  const std::string form = "--x\r\nContent-Disposition: form-data; name=\"title\"\r\n\r\nx\r\n--x--\r\n";
  for (const auto& c : cases) {
    // rfind with position 0 can only match at the very start, so this is a test for the prefix.
    const bool multipart = c.content_type.rfind("multipart/", 0) == 0;
    Resp r = send("POST", "/api/v1/tasks", multipart ? form : body, c.content_type, a.access);
    EXPECT_EQ(r.status, c.status) << c.content_type << ": " << r.raw;
    EXPECT_EQ(r.body.value("code", 0), c.status);
  }
  // The same rule on PATCH and PUT, with bodies that would be valid JSON if they were sent as
  // such.
  for (const auto& [method, path, body_text] :
       std::vector<std::tuple<std::string, std::string, std::string>>{
           {"PATCH", "/api/v1/users/me", R"({"nickname":"x"})"},
           {"PUT", "/api/v1/ai/preferences", R"({"chronotype":"night_owl"})"}}) {
    Resp r = send(method, path, body_text, "text/plain", a.access);
    EXPECT_EQ(r.status, 415) << method << " " << path << ": " << r.raw;
  }

  // A body without any Content-Type is no JSON either.
  RawConnection raw(service.port());
  ASSERT_TRUE(raw.send_all("POST /api/v1/tasks HTTP/1.1\r\n" + host_line(service.port()) + "Authorization: Bearer " + a.access +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
  EXPECT_EQ(status_of(raw.read_answer()), 415);

  // Only the JSON-typed tasks were stored.
  Resp list = api.get("/api/v1/tasks", a.access);
  ASSERT_EQ(list.status, 200);
  // Three of the cases above expect 200, and each of those stores one task.
  EXPECT_EQ(list.data().size(), 3u);

  // Requests without a body pass whatever their type, and so does the avatar form.
  const std::string id = list.data()[0]["id"];
  // Deleted first and then restored, so both calls have a task to act on. Each has an empty body,
  // which is why text/plain is no reason for a 415.
  EXPECT_EQ(send("DELETE", "/api/v1/tasks/" + id, "", "text/plain", a.access).status, 200);
  EXPECT_EQ(send("POST", "/api/v1/tasks/" + id + "/restore", "", "text/plain", a.access).status, 200);
  httplib::Headers auth{{"Authorization", "Bearer " + a.access}};
  // The length covers four escaped bytes and the five characters of " tiny". The space also ends
  // the last escape; a hex digit in its place would be read as part of it.
  const std::string jpeg("\xff\xd8\xff\xe0 tiny", 9);
  httplib::MultipartFormDataItems items{{"avatar", jpeg, "avatar.jpg", "image/jpeg"}};
  Resp upload = Api::wrap(api.client().Post("/api/v1/users/me/avatar", auth, items));
  EXPECT_EQ(upload.status, 200) << upload.raw;
}

TEST_F(HostileInputTest, TitlesOfOnlyUnicodeSpacesAreBlank) {
  Account a = guest(api);
  json task = new_task(api, a, {{"title", "原标题"}});
  const std::string path = "/api/v1/tasks/" + task["id"].get<std::string>();
  // The values cover wide, no-break and narrow spaces, alone and mixed with ASCII space and tab.
  // U+FEFF does not have Unicode's White_Space property, so a check built on that property alone
  // would let it through.
  for (const std::string blank : {"\u3000", "\u3000\u3000", "\u00a0", " \u3000\t\u00a0 ", "\u2003\u200a",
                                  "\ufeff", "\u205f"}) {
    EXPECT_EQ(api.post("/api/v1/tasks", {{"title", blank}}, a.access).status, 400) << blank;
    // The patch must fail without clearing the stored title, which the comparison of titles at the
    // end confirms.
    EXPECT_EQ(api.patch(path, {{"title", blank}}, a.access).status, 400) << blank;
    EXPECT_EQ(api.post("/api/v1/task-lists", {{"name", blank}}, a.access).status, 400) << blank;
  }
  // Spaces around a title go; those inside stay.
  Resp r = api.post("/api/v1/tasks", {{"title", "\u3000写\u3000周报\u00a0"}}, a.access);
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.data()["title"], "写\u3000周报");
  Resp list = api.get("/api/v1/tasks", a.access);
  // The original task and the trimmed one; none of the blank titles added a task.
  ASSERT_EQ(list.data().size(), 2u);
  Resp kept = api.get("/api/v1/tasks/" + task["id"].get<std::string>() + "/history", a.access);
  EXPECT_EQ(kept.status, 200);
  // Collected in a set because the test does not depend on the order in which the list returns the
  // tasks.
  std::set<std::string> titles;
  for (const auto& t : list.data()) titles.insert(t["title"].get<std::string>());
  EXPECT_EQ(titles, (std::set<std::string>{"原标题", "写\u3000周报"}));
}

TEST_F(HostileInputTest, PushEndpointBelongsToItsUser) {
  Account a = guest(api, "a");
  Account b = guest(api, "b");
  // Both users send this same subscription, so the endpoint is what they compete for. The steps
  // below build on each other and must stay in this order.
  const json sub = {{"endpoint", "https://push.example.com/device-1"}, {"keys", {{"p256dh", "pa"}, {"auth", "aa"}}}};
  EXPECT_EQ(api.post("/api/v1/notifications/subscribe", sub, a.access).status, 200);
  // The owner may renew its keys; another user may neither take nor drop the endpoint.
  json renewed = sub;
  renewed["keys"]["auth"] = "ab";
  EXPECT_EQ(api.post("/api/v1/notifications/subscribe", renewed, a.access).status, 200);
  Resp taken = api.post("/api/v1/notifications/subscribe", sub, b.access);
  EXPECT_EQ(taken.status, 409) << taken.raw;
  EXPECT_EQ(taken.body.value("code", 0), 409);
  // The answer is 200 although nothing of the other user's is dropped. The 409 on the next line
  // proves it: the endpoint still belongs to its first owner.
  EXPECT_EQ(api.post("/api/v1/notifications/unsubscribe", {{"endpoint", sub["endpoint"]}}, b.access).status, 200);
  EXPECT_EQ(api.post("/api/v1/notifications/subscribe", sub, b.access).status, 409);
  // Once its owner lets it go, the endpoint is free.
  EXPECT_EQ(api.post("/api/v1/notifications/unsubscribe", {{"endpoint", sub["endpoint"]}}, a.access).status, 200);
  // The same request that was refused twice now succeeds, so the earlier 409 came from the
  // ownership and not from the body.
  EXPECT_EQ(api.post("/api/v1/notifications/subscribe", sub, b.access).status, 200);
}
