// Operator console: administrators only, statistics, users, legal documents, providers.
#include <gtest/gtest.h>

#include "service_harness.hpp"

using namespace svc;

namespace {

// Each test gets a service process and a client of its own, so the exact totals below count only
// what that test creates. `service` has to be declared before `api`, because members are
// initialised in order and the client needs the port. The second address has a leading space and
// capitals on purpose.
class AdminTest : public ::testing::Test {
 protected:
  ServiceProcess service{{{"--admin-emails", "boss@example.com, Chief@Example.com"}, true, ""}};
  Api api{service.port()};
};

}  // namespace

TEST_F(AdminTest, OnlyAdministratorsGetIn) {
  Account g = guest(api);
  Account user = email_login(api, "plain@example.com");
  Account admin = email_login(api, "chief@example.com");
  EXPECT_EQ(user.user["role"], "USER");
  EXPECT_EQ(admin.user["role"], "ADMIN");

  // The ids don't exist and the bodies are empty, so a 403 shows that the role is checked before
  // the lookup and the validation. Otherwise these would come back as 404 or 400.
  const std::vector<std::pair<std::string, std::string>> routes = {
      {"GET", "/api/v1/admin/stats"},          {"GET", "/api/v1/admin/users?page=1&pageSize=20"},
      {"GET", "/api/v1/admin/legal"},          {"POST", "/api/v1/admin/legal"},
      {"GET", "/api/v1/admin/ai/providers"},   {"POST", "/api/v1/admin/ai/providers"},
      {"GET", "/api/v1/admin/speech/providers"},
      {"PUT", "/api/v1/admin/ai/providers/" + unknown_uuid()},
      {"POST", "/api/v1/admin/speech/providers/" + unknown_uuid() + "/default"},
      {"DELETE", "/api/v1/admin/legal/" + unknown_uuid()},
  };
  for (const auto& [method, path] : routes) {
    for (const Account* who : {&g, &user}) {
      Resp r = method == "GET"    ? api.get(path, who->access)
               : method == "POST" ? api.post(path, json::object(), who->access)
               : method == "PUT"  ? api.put(path, json::object(), who->access)
                                  : api.del(path, who->access);
      EXPECT_EQ(r.status, 403) << method << " " << path << " as " << who->user["role"];
    }
    // The administrator tries only the reading routes, which need neither a valid body nor an
    // existing id.
    if (method == "GET") EXPECT_EQ(api.get(path, admin.access).status, 200) << path;
  }
  // Without a token the answer is 401, not 403: the caller is unknown, not merely lacking the
  // role.
  EXPECT_EQ(api.get("/api/v1/admin/stats").status, 401);
}

TEST_F(AdminTest, TestControlSeedsManyUsersNewestFirst) {
  Account admin = email_login(api, "boss@example.com");
  // Creates bulk-1 to bulk-30; the prefix "Bulk" is lowered in both address and nickname.
  Resp seeded = api.post("/test/users", {{"count", 30}, {"prefix", "Bulk"}});
  ASSERT_EQ(seeded.status, 200) << seeded.raw;
  EXPECT_EQ(seeded.data()["created"], 30);

  Resp found = api.get("/api/v1/admin/users?page=1&pageSize=20&search=bulk-", admin.access);
  EXPECT_EQ(found.data()["total"], 30);
  // The highest number was made last, so it leads a list sorted newest first.
  EXPECT_EQ(found.data()["list"][0]["email"], "bulk-30@seed.test");
  EXPECT_EQ(found.data()["list"][0]["nickname"], "bulk-30");
  EXPECT_EQ(found.data()["list"][0]["role"], "USER");
  // The 30 seeded users and the administrator.
  EXPECT_EQ(api.get("/api/v1/admin/stats", admin.access).data()["totalUsers"], 31);

  EXPECT_EQ(api.post("/test/users", {{"count", 1}, {"prefix", "a b"}}).status, 400);
  EXPECT_EQ(api.post("/test/users", {{"count", 0}}).status, 400);
  EXPECT_EQ(api.post("/test/users", {{"count", 1}, {"prefix", "bulk"}}).status, 409) << "addresses are unique";
}

TEST_F(AdminTest, StatisticsAndUsers) {
  Account admin = email_login(api, "boss@example.com");
  Account u1 = email_login(api, "alice@example.com");
  Account g = guest(api);
  api.patch("/api/v1/users/me", {{"nickname", "Alice"}}, u1.access);
  // Two tasks, one of them finished, and one pomodoro give the counts 2, 1 and 1 checked in the
  // user's row.
  json t = new_task(api, u1, {{"title", "t"}});
  api.patch("/api/v1/tasks/" + t["id"].get<std::string>(), {{"taskState", "done"}}, u1.access);
  new_task(api, u1, {{"title", "t2"}});
  api.post("/api/v1/pomodoros", {{"duration", 1500}}, u1.access);

  Resp stats = api.get("/api/v1/admin/stats", admin.access);
  // The administrator, the user and the guest: guests count as users too.
  EXPECT_EQ(stats.data()["totalUsers"], 3);
  EXPECT_EQ(stats.data()["todayNewUsers"], 3);
  EXPECT_EQ(stats.data()["todayActiveUsers"], 3);

  Resp found = api.get("/api/v1/admin/users?page=1&pageSize=20&search=ali", admin.access);
  ASSERT_EQ(found.status, 200) << found.raw;
  EXPECT_EQ(found.data()["total"], 1);
  const json& row = found.data()["list"][0];
  EXPECT_EQ(row["email"], "alice@example.com");
  EXPECT_EQ(row["nickname"], "Alice");
  EXPECT_EQ(row["taskCreated"], 2);
  EXPECT_EQ(row["taskCompleted"], 1);
  EXPECT_EQ(row["pomodoroCount"], 1);
  EXPECT_EQ(row["deviceCount"], 1);
  // Everything happened just now, so there is one active day and the longest streak is 1.
  EXPECT_EQ(row["activeDays"], 1);
  EXPECT_EQ(row["maxStreak"], 1);
  EXPECT_EQ(row["hasPassword"], false);
  // %25 decodes to a single %, which would match every row as an SQL wildcard. No user has one in
  // their data, so the total must be 0.
  EXPECT_EQ(api.get("/api/v1/admin/users?search=%25", admin.access).data()["total"], 0) << "% is literal";
  // A NUL would end the pattern early and match everyone.
  for (const char* nul : {"%00", "ali%00", "%00ali"}) {
    Resp r = api.get(std::string("/api/v1/admin/users?search=") + nul, admin.access);
    // Refusing the request and finding nobody are both acceptable; finding anyone is not.
    EXPECT_TRUE(r.status == 400 || (r.status == 200 && r.data()["total"] == 0)) << nul << " " << r.raw;
  }

  // Three users at two per page leave one for page 2, while the total still counts them all.
  Resp page = api.get("/api/v1/admin/users?page=2&pageSize=2", admin.access);
  EXPECT_EQ(page.data()["total"], 3);
  EXPECT_EQ(page.data()["list"].size(), 1u);
  (void)g;
}

TEST_F(AdminTest, LegalDocumentsHaveOneVersionInForcePerType) {
  Account admin = email_login(api, "boss@example.com");
  // Saves a document and returns it as the service answered, so that the tests can use its id. It
  // checks with EXPECT because a lambda that returns a value cannot use ASSERT.
  auto save = [&](const char* type, const char* version) {
    Resp r = api.post("/api/v1/admin/legal", {{"type", type}, {"content", "内容"}, {"version", version}}, admin.access);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.data();
  };
  json p1 = save("privacy", "1.0");
  json p2 = save("privacy", "1.1");
  json t1 = save("terms", "1.0");
  // Content of nothing but spaces counts as empty, and the next line tries a type that the service
  // does not know.
  EXPECT_EQ(api.post("/api/v1/admin/legal", {{"type", "privacy"}, {"content", "  "}, {"version", "2"}}, admin.access).status, 400);
  EXPECT_EQ(api.post("/api/v1/admin/legal", {{"type", "cookies"}, {"content", "x"}, {"version", "2"}}, admin.access).status, 400);

  // Only isActive is sent, so the update is partial and leaves content and version out.
  ASSERT_EQ(api.put("/api/v1/admin/legal/" + p2["id"].get<std::string>(), {{"isActive", true}}, admin.access).status, 200);
  std::map<std::string, bool> active;
  const Resp docs = api.get("/api/v1/admin/legal", admin.access);
  for (const auto& d : docs.data()) active[d["id"].get<std::string>()] = d["isActive"].get<bool>();
  // Putting 1.1 in force must take 1.0 out of it, without a request of its own.
  EXPECT_FALSE(active[p1["id"].get<std::string>()]);
  EXPECT_TRUE(active[p2["id"].get<std::string>()]);
  // Nobody activated this one: the first document saved for a type is in force from the start.
  EXPECT_TRUE(active[t1["id"].get<std::string>()]) << "other types are left alone";

  // Version 1.0 is no longer in force when it is deleted; 1.1 and the terms remain, hence 2.
  EXPECT_EQ(api.del("/api/v1/admin/legal/" + p1["id"].get<std::string>(), admin.access).status, 200);
  EXPECT_EQ(api.get("/api/v1/admin/legal", admin.access).data().size(), 2u);
}

TEST_F(AdminTest, ProviderKeysAreMaskedAndKept) {
  Account admin = email_login(api, "boss@example.com");
  const json form = {{"name", "阿里云百炼"}, {"provider", "bailey"},
                     {"baseUrl", "https://dashscope.example/compatible-mode/v1"},
                     {"apiKey", "sk-abcdefghijklmnop1234"}, {"model", "qwen-max"},
                     {"temperature", 0.7}, {"maxTokens", 4096}};
  Resp created = api.post("/api/v1/admin/ai/providers", form, admin.access);
  ASSERT_EQ(created.status, 200) << created.raw;
  const std::string id = created.data()["id"];
  EXPECT_EQ(created.data()["apiKey"], "****1234");
  EXPECT_EQ(created.data()["isDefault"], true) << "the first provider is the default";
  EXPECT_EQ(created.data()["isActive"], true);
  // Searches the whole raw answer, so the key cannot slip out through some other field either.
  EXPECT_EQ(created.raw.find("abcdefghijklmnop"), std::string::npos);

  // The form sends the masked key back: the stored key stays.
  json edit = form;
  edit["apiKey"] = "****1234";
  // A second field changes in the same request, which shows that the edit was stored and not
  // dropped along with the masked key.
  edit["model"] = "qwen-plus";
  Resp kept = api.put("/api/v1/admin/ai/providers/" + id, edit, admin.access);
  ASSERT_EQ(kept.status, 200) << kept.raw;
  EXPECT_EQ(kept.data()["apiKey"], "****1234");
  EXPECT_EQ(kept.data()["model"], "qwen-plus");
  // A key that is not the mask replaces the stored one, as the new last four characters show.
  edit["apiKey"] = "sk-zyxwvutsrqponml9876";
  EXPECT_EQ(api.put("/api/v1/admin/ai/providers/" + id, edit, admin.access).data()["apiKey"], "****9876");

  // However long the key, the mask shows at most its last 4 characters.
  for (const auto& [key, mask] : std::vector<std::pair<std::string, std::string>>{
           {"sk-12345678", "********"},
           {"sk-123456789", "****6789"},
           {"密钥密钥密钥密钥密钥密钥", "****密钥密钥"},
           {std::string(64, 'k') + "tail", "****tail"}}) {
    edit["apiKey"] = key;
    EXPECT_EQ(api.put("/api/v1/admin/ai/providers/" + id, edit, admin.access).data()["apiKey"], mask) << key;
  }

  Resp toggled = api.put("/api/v1/admin/ai/providers/" + id, {{"isActive", false}}, admin.access);
  EXPECT_EQ(toggled.data()["isActive"], false);

  json second = form;
  second["name"] = "OpenAI";
  second["provider"] = "openai";
  // The temperature is optional: the provider is created without it.
  second.erase("temperature");
  const std::string id2 = api.post("/api/v1/admin/ai/providers", second, admin.access).data()["id"];
  ASSERT_EQ(api.post_empty("/api/v1/admin/ai/providers/" + id2 + "/default", admin.access).status, 200);
  const Resp providers = api.get("/api/v1/admin/ai/providers", admin.access);
  // Compares every provider, so it also shows that the first one lost its default mark when the
  // second one took it.
  for (const auto& p : providers.data()) EXPECT_EQ(p["isDefault"], p["id"] == id2) << p["name"];

  json bad = form;
  // The AI form knows "bailey" but not "bailian", while the speech form below accepts "bailian".
  // The two lists of names are separate.
  bad["provider"] = "bailian";
  EXPECT_EQ(api.post("/api/v1/admin/ai/providers", bad, admin.access).status, 400);
  bad = form;
  // 3 lies outside the accepted range for the temperature, where 0.7 was fine.
  bad["temperature"] = 3;
  EXPECT_EQ(api.post("/api/v1/admin/ai/providers", bad, admin.access).status, 400);

  // Speech providers are saved without temperature and maxTokens, and an empty baseUrl is
  // accepted.
  const json speech = {{"name", "语音"}, {"provider", "bailian"}, {"baseUrl", ""},
                       {"apiKey", "sk-speechkey-0000-5678"}, {"model", "paraformer-v2"}};
  Resp s = api.post("/api/v1/admin/speech/providers", speech, admin.access);
  ASSERT_EQ(s.status, 200) << s.raw;
  EXPECT_FALSE(s.data().contains("temperature"));
  EXPECT_EQ(s.data()["apiKey"], "****5678");
  // The two kinds are listed apart. The two refused AI forms left nothing behind, so only the two
  // created ones remain.
  EXPECT_EQ(api.get("/api/v1/admin/speech/providers", admin.access).data().size(), 1u);
  EXPECT_EQ(api.get("/api/v1/admin/ai/providers", admin.access).data().size(), 2u);
}

TEST_F(AdminTest, TheDocumentInForceReadsWithoutAnAccount) {
  Account admin = email_login(api, "boss@example.com");
  // Sent without a token, like the requests in `check`: the answer is 404 and not 401, so no
  // account is asked for.
  EXPECT_EQ(api.get("/api/v1/legal/terms").status, 404) << "nothing published yet";
  auto save = [&](const char* type, const char* content, const char* version) {
    Resp r = api.post("/api/v1/admin/legal", {{"type", type}, {"content", content}, {"version", version}}, admin.access);
    EXPECT_EQ(r.status, 200) << r.raw;
    return r.data()["id"].get<std::string>();
  };
  save("terms", "条款一", "1.0");
  // Saved second, so it is stored but not in force, and readers keep getting 1.0 until it is
  // activated.
  const std::string second = save("terms", "条款二", "1.1");
  save("privacy", "隐私一", "1.0");

  struct Case {
    std::string path;
    int status;
    std::string content, version;
  };
  // Reads each path without a token. Content and version are compared only for a 200, so the empty
  // strings in the 404 cases merely fill the fields.
  auto check = [&](const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      Resp r = api.get(c.path);
      EXPECT_EQ(r.status, c.status) << c.path << " " << r.raw;
      if (c.status == 200) {
        EXPECT_EQ(r.data()["content"], c.content) << c.path;
        EXPECT_EQ(r.data()["version"], c.version) << c.path;
      }
    }
  };
  // An unknown type and an empty one are both simply not found.
  check({{"/api/v1/legal/terms", 200, "条款一", "1.0"},
         {"/api/v1/legal/privacy", 200, "隐私一", "1.0"},
         {"/api/v1/legal/cookies", 404, "", ""},
         {"/api/v1/legal/", 404, "", ""}});
  ASSERT_EQ(api.put("/api/v1/admin/legal/" + second, {{"isActive", true}}, admin.access).status, 200);
  check({{"/api/v1/legal/terms", 200, "条款二", "1.1"}});
  // Withdrawing 1.1 does not bring 1.0 back: the type then has no document in force, and the
  // public route answers 404.
  ASSERT_EQ(api.put("/api/v1/admin/legal/" + second, {{"isActive", false}}, admin.access).status, 200);
  check({{"/api/v1/legal/terms", 404, "", ""}});
}
