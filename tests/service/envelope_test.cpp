// Every answer is a {code, message, data} envelope, failures included; bad input
// is refused with a 4xx, stores nothing and leaves the service running.
#include <gtest/gtest.h>

#include "service_harness.hpp"

using namespace svc;

namespace {

// Checks over HTTP that successes and failures come in the same envelope, and that refused
// requests leave no task behind. Each test gets its own ServiceProcess and an Api bound to its
// port. expect_envelope holds the common checks, while the tests supply the calls and the statuses
// they expect. CORS is tested against a second process started with one allowed origin.
class EnvelopeTest : public ::testing::Test {
 protected:
  ServiceProcess service;
  // Members are built in declaration order, so service must stay above api, whose initialiser asks
  // it for the port.
  Api api{service.port()};
};

// The status must appear twice, as the HTTP status and as code in the body. A failing ASSERT
// leaves only this helper, not the calling test, so a loop over cases goes on to the next one. The
// object check comes first because value() throws on a body that is not an object.
void expect_envelope(const Resp& r, int status, const std::string& what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(r.status, status) << r.raw;
  ASSERT_TRUE(r.body.is_object()) << "not a JSON envelope: " << r.raw;
  EXPECT_EQ(r.body.value("code", -1), status);
  ASSERT_TRUE(r.body.contains("message") && r.body["message"].is_string());
  EXPECT_FALSE(r.body["message"].get<std::string>().empty());
  EXPECT_TRUE(r.body.contains("data"));
  // This holds for successes and failures alike. The case below with a field called timeout puts
  // it to the test, should the message repeat the field's name.
  EXPECT_FALSE(has_network_word(r.body["message"].get<std::string>())) << r.raw;
  EXPECT_NE(r.content_type.find("application/json"), std::string::npos);
}

}  // namespace

TEST_F(EnvelopeTest, SuccessCarriesCode200AndData) {
  Account a = guest(api);
  Resp me = api.get("/api/v1/users/me", a.access);
  expect_envelope(me, 200, "GET /users/me");
  EXPECT_EQ(me.data()["id"], a.user_id);
  EXPECT_EQ(me.data()["role"], "GUEST");
}

TEST_F(EnvelopeTest, FailuresAndUnknownRoutesAnswerWithTheEnvelope) {
  Account a = guest(api);
  const std::string t = a.access;
  const std::string big(2 * 1024 * 1024, 'x');
  struct Case {
    std::string what;
    std::function<Resp()> call;
    int status;
  };
  // The lambdas capture by reference and run only in the loop below, while t and big are still in
  // scope. Broken JSON and invalid UTF-8 go through post_raw, since a json value cannot hold the
  // first and dump() throws on the second.
  const std::vector<Case> cases = {
      {"unknown API route", [&] { return api.get("/api/v1/no-such-thing", t); }, 404},
      {"unknown route outside the API", [&] { return api.get("/no/such/page"); }, 404},
      {"wrong method on a known path", [&] { return api.put("/api/v1/tasks", json::object(), t); }, 404},
      {"no token", [&] { return api.get("/api/v1/tasks"); }, 401},
      {"unknown token", [&] { return api.get("/api/v1/tasks", "not-a-real-token"); }, 401},
      {"placeholder access token", [&] { return api.get("/api/v1/tasks", "guest-nocreds"); }, 401},
      {"malformed JSON", [&] { return api.post_raw("/api/v1/tasks", "{\"title\": ", t); }, 400},
      {"JSON that is not an object", [&] { return api.post_raw("/api/v1/tasks", "[1,2]", t); }, 400},
      {"invalid UTF-8", [&] { return api.post_raw("/api/v1/tasks", "{\"title\":\"\xff\xfe\"}", t); }, 400},
      {"wrong type", [&] { return api.post("/api/v1/tasks", {{"title", 5}}, t); }, 400},
      {"blank title", [&] { return api.post("/api/v1/tasks", {{"title", "   "}}, t); }, 400},
      {"title too long", [&] { return api.post("/api/v1/tasks", {{"title", std::string(201, 'a')}}, t); }, 400},
      {"unknown field", [&] { return api.post("/api/v1/tasks", {{"title", "a"}, {"colour", "red"}}, t); }, 400},
      {"bad date", [&] { return api.post("/api/v1/tasks", {{"title", "a"}, {"dueDate", "2025-02-30"}}, t); }, 400},
      {"bad enum", [&] { return api.post("/api/v1/tasks", {{"title", "a"}, {"importance", "urgent"}}, t); }, 400},
      {"id that is not a UUID", [&] { return api.patch("/api/v1/tasks/abc", {{"title", "x"}}, t); }, 400},
      {"unknown task", [&] { return api.del("/api/v1/tasks/" + unknown_uuid(), t); }, 404},
      {"oversized body", [&] { return api.post_raw("/api/v1/tasks", "{\"title\":\"" + big + "\"}", t); }, 413},
      {"bad query number", [&] { return api.get("/api/v1/tasks?limit=lots", t); }, 400},
      {"query out of range", [&] { return api.get("/api/v1/tasks?limit=0", t); }, 400},
      {"field name with a network word", [&] { return api.post("/api/v1/tasks", {{"title", "a"}, {"timeout", 1}}, t); }, 400},
      {"placeholder refresh token",
       [&] { return api.post("/api/v1/auth/refresh", {{"refreshToken", "local-renewstub"}}); }, 403},
  };
  for (const auto& c : cases) expect_envelope(c.call(), c.status, c.what);

  // Nothing of the refused requests was stored, and the service still answers.
  Resp list = api.get("/api/v1/tasks", t);
  expect_envelope(list, 200, "list after bad input");
  // The cases with a valid token all use this guest's, so even one task stored by mistake would
  // show up here.
  EXPECT_TRUE(list.data().empty()) << list.raw;
}

TEST_F(EnvelopeTest, ContentTypeOnBodilessRequestsIsAccepted) {
  Account a = guest(api);
  json task = new_task(api, a, {{"title", "t"}});
  // The page sends Content-Type: application/json on GET and DELETE too, and POSTs
  // some calls without a body.
  EXPECT_EQ(api.get("/api/v1/tasks?limit=500", a.access).status, 200);
  EXPECT_EQ(api.del("/api/v1/tasks/" + task["id"].get<std::string>(), a.access).status, 200);
  // The restore has to follow the delete, so that it acts on a task that was just deleted.
  EXPECT_EQ(api.post_empty("/api/v1/tasks/" + task["id"].get<std::string>() + "/restore", a.access).status, 200);
  httplib::Headers h = Api::headers(a.access);
  // Goes to the client directly to send an empty body together with a JSON content type. That must
  // count as a request without a body, not as malformed JSON.
  auto r = api.client().Post("/api/v1/ai/schedule", h, "", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200) << r->body;
}

TEST_F(EnvelopeTest, CorsHeadersOnlyForAllowedOrigins) {
  ServiceProcess with_cors({{"--cors-origins", "http://allowed.test"}, true, ""});
  Api other(with_cors.port());
  httplib::Headers allowed{{"Origin", "http://allowed.test"}};
  // The path is an unknown route, so this also shows that the header is set on error answers.
  auto ok = other.client().Get("/api/v1/no-such-thing", allowed);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->get_header_value("Access-Control-Allow-Origin"), "http://allowed.test");
  httplib::Headers foreign{{"Origin", "http://evil.test"}};
  auto no = other.client().Get("/api/v1/no-such-thing", foreign);
  ASSERT_TRUE(no);
  EXPECT_FALSE(no->has_header("Access-Control-Allow-Origin"));
  // For a foreign origin an ordinary request is answered without the header, while the preflight
  // itself is refused.
  auto preflight = other.client().Options("/api/v1/tasks", foreign);
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 403);
}
