// Sign-in, e-mail codes, passwords, token renewal and sessions.
#include <gtest/gtest.h>

#include <regex>

#include "service_harness.hpp"

using namespace svc;

namespace {

class AuthTest : public ::testing::Test {
 protected:
  ServiceProcess service;
  Api api{service.port()};
};

// Gives a six-digit code that is sure to differ from the right one; a fixed value could by chance
// be the code just sent.
std::string wrong_code(const std::string& right) { return right == "000000" ? "111111" : "000000"; }

}  // namespace

TEST_F(AuthTest, GuestSignInMakesANewAccountEveryTime) {
  Account a = guest(api, "same-device");
  Account b = guest(api, "same-device");
  // A device id does not identify a guest: the same one gives two separate accounts.
  EXPECT_NE(a.user_id, b.user_id);
  EXPECT_EQ(a.user["role"], "GUEST");
  EXPECT_EQ(a.user["deviceId"], "same-device");
  EXPECT_EQ(a.user["hasPassword"], false);
  // Tokens are 256-bit random values.
  EXPECT_GE(a.access.size(), 43u);
  EXPECT_NE(a.access, b.access);
  EXPECT_EQ(api.post("/api/v1/auth/guest", json::object()).status, 400);
}

TEST_F(AuthTest, AccessTokenExpiresAndRefreshRotates) {
  Account a = guest(api);
  EXPECT_EQ(api.get("/api/v1/users/me", a.access).status, 200);
  // An hour and one second is enough to end the access token, while the refresh token still works
  // below.
  advance_clock(api, 3601);
  EXPECT_EQ(api.get("/api/v1/users/me", a.access).status, 401);

  Resp r1 = api.post("/api/v1/auth/refresh", {{"refreshToken", a.refresh}});
  ASSERT_EQ(r1.status, 200) << r1.raw;
  const std::string access2 = r1.data()["accessToken"], refresh2 = r1.data()["refreshToken"];
  EXPECT_NE(access2, a.access);
  EXPECT_NE(refresh2, a.refresh);
  EXPECT_EQ(api.get("/api/v1/users/me", access2).status, 200);

  // Another window renewing with the same old token within 30 s gets the same pair.
  advance_clock(api, 20);
  Resp again = api.post("/api/v1/auth/refresh", {{"refreshToken", a.refresh}});
  ASSERT_EQ(again.status, 200) << again.raw;
  EXPECT_EQ(again.data()["accessToken"], access2);
  EXPECT_EQ(again.data()["refreshToken"], refresh2);

  // After the grace window the rotated token is refused, and the session ends.
  advance_clock(api, 15);
  // 35 seconds have passed since the rotation, 20 and 15, which is beyond the 30 allowed.
  Resp late = api.post("/api/v1/auth/refresh", {{"refreshToken", a.refresh}});
  EXPECT_EQ(late.status, 403) << late.raw;
  // Using the old token late ends the session as a whole, so the newer pair dies with it, although
  // its access token is just 35 seconds old.
  EXPECT_EQ(api.get("/api/v1/users/me", access2).status, 401);
  EXPECT_EQ(api.post("/api/v1/auth/refresh", {{"refreshToken", refresh2}}).status, 403);
}

TEST_F(AuthTest, ShortTokenLifetimeFromTheFlag) {
  // A second process beside the fixture's, as the lifetime is a start flag; the calls below go
  // through s and not through api.
  ServiceProcess short_ttl({{"--token-ttl", "60"}, true, ""});
  Api s(short_ttl.port());
  Account a = guest(s);
  // 59 and then 59 + 2 = 61 seconds lie on either side of the 60 second limit.
  advance_clock(s, 59);
  EXPECT_EQ(s.get("/api/v1/users/me", a.access).status, 200);
  advance_clock(s, 2);
  EXPECT_EQ(s.get("/api/v1/users/me", a.access).status, 401);
}

TEST_F(AuthTest, SessionsListAndRevocation) {
  Account phone = email_login(api, "multi@example.com", "phone");
  advance_clock(api, 61);  // the code cooldown
  Account laptop = email_login(api, "multi@example.com", "laptop");
  Resp list = api.get("/api/v1/auth/sessions?limit=100", laptop.access);
  ASSERT_EQ(list.status, 200) << list.raw;
  ASSERT_EQ(list.data()["sessions"].size(), 2u);
  const std::string current = list.data()["currentSessionId"];
  // Two sessions exist and the laptop asks, so the id that is not the current one must be the
  // phone's.
  std::string other;
  for (const auto& s : list.data()["sessions"]) {
    EXPECT_TRUE(s.contains("deviceName") && s.contains("lastUsedAt"));
    if (s["id"] != current) other = s["id"];
  }

  // A stranger cannot end a session of this user.
  Account stranger = guest(api);
  // The answer is 404 rather than 403, so a stranger does not learn that the id exists.
  EXPECT_EQ(api.del("/api/v1/auth/sessions/" + other, stranger.access).status, 404);
  EXPECT_EQ(api.get("/api/v1/users/me", phone.access).status, 200);

  // Ending a session stops both of its tokens at once, without waiting for the access token to
  // expire.
  EXPECT_EQ(api.del("/api/v1/auth/sessions/" + other, laptop.access).status, 200);
  EXPECT_EQ(api.get("/api/v1/users/me", phone.access).status, 401);
  EXPECT_EQ(api.post("/api/v1/auth/refresh", {{"refreshToken", phone.refresh}}).status, 403);
  EXPECT_EQ(api.get("/api/v1/users/me", laptop.access).status, 200);

  advance_clock(api, 61);
  Account tablet = email_login(api, "multi@example.com", "tablet");
  // The word others stands where a session id would, and ends the account's sessions except the
  // caller's.
  EXPECT_EQ(api.del("/api/v1/auth/sessions/others", laptop.access).status, 200);
  EXPECT_EQ(api.get("/api/v1/users/me", tablet.access).status, 401);
  Resp after = api.get("/api/v1/auth/sessions", laptop.access);
  EXPECT_EQ(after.data()["sessions"].size(), 1u);
}

TEST_F(AuthTest, SignOutEndsOnlyThisSession) {
  Account phone = email_login(api, "leaving@example.com", "phone");
  advance_clock(api, 61);
  Account laptop = email_login(api, "leaving@example.com", "laptop");

  // By the refresh token, with an expired access token.
  advance_clock(api, 3601);
  Resp out = api.post("/api/v1/auth/logout", {{"refreshToken", laptop.refresh}}, laptop.access);
  ASSERT_EQ(out.status, 200) << out.raw;
  EXPECT_EQ(out.data()["count"], 1);
  EXPECT_EQ(api.post("/api/v1/auth/refresh", {{"refreshToken", laptop.refresh}}).status, 403);
  // The phone's access token has run out too, so it is renewed before it can be used for the list.
  Resp renewed = api.post("/api/v1/auth/refresh", {{"refreshToken", phone.refresh}});
  ASSERT_EQ(renewed.status, 200) << renewed.raw;
  const std::string phone_access = renewed.data()["accessToken"];
  Resp listed = api.get("/api/v1/auth/sessions", phone_access);
  ASSERT_EQ(listed.status, 200) << listed.raw;
  EXPECT_EQ(listed.data()["sessions"].size(), 1u);

  // Again, or with tokens that name nothing: the same answer, nothing else ends.
  for (const json& body : {json{{"refreshToken", laptop.refresh}}, json{{"refreshToken", "unknown"}}, json::object()}) {
    Resp again = api.post("/api/v1/auth/logout", body, "not-a-token");
    EXPECT_EQ(again.status, 200) << again.raw;
    EXPECT_EQ(again.data()["count"], 0);
  }
  EXPECT_EQ(api.get("/api/v1/users/me", phone_access).status, 200);

  // By the access token alone.
  Resp by_access = api.post("/api/v1/auth/logout", json::object(), phone_access);
  EXPECT_EQ(by_access.data()["count"], 1);
  EXPECT_EQ(api.get("/api/v1/users/me", phone_access).status, 401);

  // A body of the wrong shape is refused, whereas a well-formed token that names nothing got 200
  // and a count of 0 above.
  EXPECT_EQ(api.post("/api/v1/auth/logout", {{"refreshToken", 42}}).status, 400);
  EXPECT_EQ(api.post("/api/v1/auth/logout", {{"other", "x"}}).status, 400);
}

TEST_F(AuthTest, CodeCooldownAndWrongTries) {
  // Sent in mixed case but looked up in lower case, so the address has to be lowered before it is
  // used.
  const std::string email = "Limits@Example.com";
  Resp first = api.post("/api/v1/auth/email/send-code", {{"email", email}});
  ASSERT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.data()["sent"], true);
  EXPECT_EQ(first.data()["cooldown"], 60);
  const std::string code = latest_code(api, "limits@example.com");
  EXPECT_TRUE(std::regex_match(code, std::regex("[0-9]{6}")));

  advance_clock(api, 20);
  Resp second = api.post("/api/v1/auth/email/send-code", {{"email", email}});
  // Asking again too early is no error: nothing is sent, the answer gives the time left, 60 - 20 =
  // 40, and the earlier code stays the latest.
  EXPECT_EQ(second.data()["sent"], false);
  EXPECT_EQ(second.data()["cooldown"], 40);
  EXPECT_EQ(latest_code(api, "limits@example.com"), code);

  // Five wrong tries use the code up, even for the right one afterwards.
  for (int i = 0; i < 5; ++i) {
    Resp wrong = api.post("/api/v1/auth/email/login",
                          {{"email", email}, {"code", wrong_code(code)}, {"deviceId", "d"}});
    EXPECT_EQ(wrong.status, 400) << wrong.raw;
  }
  Resp locked = api.post("/api/v1/auth/email/login", {{"email", email}, {"code", code}, {"deviceId", "d"}});
  EXPECT_EQ(locked.status, 400);
  // A locked code gets the same 400 as a wrong one, so the message is what tells them apart.
  EXPECT_NE(locked.body["message"].get<std::string>().find("次数过多"), std::string::npos) << locked.raw;

  // A new code after the cooldown works once.
  advance_clock(api, 41);
  // 20 + 41 = 61 seconds since the first code, so the cooldown is over. The new code comes with
  // its own count of tries.
  ASSERT_EQ(api.post("/api/v1/auth/email/send-code", {{"email", email}}).data()["sent"], true);
  const std::string fresh = latest_code(api, "limits@example.com");
  Resp ok = api.post("/api/v1/auth/email/login", {{"email", email}, {"code", fresh}, {"deviceId", "d"}});
  ASSERT_EQ(ok.status, 200) << ok.raw;
  EXPECT_EQ(ok.data()["user"]["role"], "USER");
  EXPECT_EQ(ok.data()["user"]["email"], "limits@example.com");
  // The sign-in above used the code up, though it has not expired.
  EXPECT_EQ(api.post("/api/v1/auth/email/login", {{"email", email}, {"code", fresh}, {"deviceId", "d"}}).status, 400);
}

TEST_F(AuthTest, CodeExpiresAfterTenMinutes) {
  api.post("/api/v1/auth/email/send-code", {{"email", "late@example.com"}});
  const std::string code = latest_code(api, "late@example.com");
  // Ten minutes are 600 seconds, so this is one second too late.
  advance_clock(api, 601);
  Resp r = api.post("/api/v1/auth/email/login", {{"email", "late@example.com"}, {"code", code}, {"deviceId", "d"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_NE(r.body["message"].get<std::string>().find("过期"), std::string::npos) << r.raw;
}

TEST_F(AuthTest, PasswordSetLoginChangeAndReset) {
  const std::string email = "pw@example.com";
  Account a = email_login(api, email);
  EXPECT_EQ(api.get("/api/v1/auth/email/has-password?email=pw%40example.com").data()["hasPassword"], false);
  Resp no_pw = api.post("/api/v1/auth/email/login-password", {{"email", email}, {"password", "whatever"}, {"deviceId", "d"}});
  EXPECT_EQ(no_pw.status, 400);

  // email_login has already had a code sent to this address, so the next one must wait out the
  // cooldown.
  advance_clock(api, 61);
  api.post("/api/v1/auth/email/send-code", {{"email", email}});
  // Five characters are too few. The next call sends the same code again and succeeds, so a
  // refused password must not use the code up.
  EXPECT_EQ(api.post("/api/v1/auth/password/set", {{"email", email}, {"code", latest_code(api, email)}, {"password", "12345"}}).status, 400);
  Resp set = api.post("/api/v1/auth/password/set", {{"email", email}, {"code", latest_code(api, email)}, {"password", "secret1"}});
  ASSERT_EQ(set.status, 200) << set.raw;
  EXPECT_EQ(api.get("/api/v1/users/me", a.access).data()["hasPassword"], true);

  Resp bad = api.post("/api/v1/auth/email/login-password", {{"email", email}, {"password", "secret2"}, {"deviceId", "d"}});
  EXPECT_EQ(bad.status, 400) << "a wrong password is not a token failure";
  Resp good = api.post("/api/v1/auth/email/login-password", {{"email", email}, {"password", "secret1"}, {"deviceId", "d"}});
  ASSERT_EQ(good.status, 200) << good.raw;
  // Signing in by password leads to the account made by code, not to a new one.
  EXPECT_EQ(good.data()["user"]["id"], a.user_id);

  EXPECT_EQ(api.post("/api/v1/auth/password/change", {{"oldPassword", "nope12"}, {"newPassword", "secret3"}}, a.access).status, 400);
  EXPECT_EQ(api.post("/api/v1/auth/password/change", {{"oldPassword", "secret1"}, {"newPassword", "secret3"}}, a.access).status, 200);
  EXPECT_EQ(api.post("/api/v1/auth/email/login-password", {{"email", email}, {"password", "secret3"}, {"deviceId", "d"}}).status, 200);

  advance_clock(api, 61);
  api.post("/api/v1/auth/email/send-code", {{"email", email}});
  // A reset needs neither the old password nor a token; the mailed code is enough.
  EXPECT_EQ(api.post("/api/v1/auth/password/reset", {{"email", email}, {"code", latest_code(api, email)}, {"newPassword", "secret4"}}).status, 200);
  EXPECT_EQ(api.post("/api/v1/auth/email/login-password", {{"email", email}, {"password", "secret4"}, {"deviceId", "d"}}).status, 200);
  EXPECT_EQ(api.post("/api/v1/auth/email/login-password", {{"email", email}, {"password", "secret3"}, {"deviceId", "d"}}).status, 400);
}

TEST_F(AuthTest, PasswordChangeAndResetEndOtherSessions) {
  const std::string email = "sessions@example.com";
  Account phone = email_login(api, email, "phone");
  advance_clock(api, 61);
  Account laptop = email_login(api, email, "laptop");
  advance_clock(api, 61);
  api.post("/api/v1/auth/email/send-code", {{"email", email}});
  ASSERT_EQ(api.post("/api/v1/auth/password/set", {{"email", email}, {"code", latest_code(api, email)}, {"password", "secret1"}}).status, 200);
  // Setting a first password signs nobody out.
  EXPECT_EQ(api.get("/api/v1/users/me", laptop.access).status, 200);

  // A change keeps the caller's session and ends every other one, refresh tokens included.
  ASSERT_EQ(api.post("/api/v1/auth/password/change", {{"oldPassword", "secret1"}, {"newPassword", "secret2"}}, phone.access).status, 200);
  EXPECT_EQ(api.get("/api/v1/users/me", phone.access).status, 200);
  EXPECT_EQ(api.get("/api/v1/users/me", laptop.access).status, 401);
  EXPECT_EQ(api.post("/api/v1/auth/refresh", {{"refreshToken", laptop.refresh}}).status, 403);
  Resp sessions = api.get("/api/v1/auth/sessions", phone.access);
  ASSERT_EQ(sessions.status, 200);
  EXPECT_EQ(sessions.data()["sessions"].size(), 1u);

  // A reset by mailed code ends them all.
  Resp tablet = api.post("/api/v1/auth/email/login-password", {{"email", email}, {"password", "secret2"}, {"deviceId", "tablet"}});
  ASSERT_EQ(tablet.status, 200);
  advance_clock(api, 61);
  api.post("/api/v1/auth/email/send-code", {{"email", email}});
  ASSERT_EQ(api.post("/api/v1/auth/password/reset", {{"email", email}, {"code", latest_code(api, email)}, {"newPassword", "secret3"}}).status, 200);
  // The phone's session, spared by the change, ends here too: the reset is sent without a token,
  // so there is no caller's session to keep.
  EXPECT_EQ(api.get("/api/v1/users/me", phone.access).status, 401);
  EXPECT_EQ(api.post("/api/v1/auth/refresh", {{"refreshToken", phone.refresh}}).status, 403);
  EXPECT_EQ(api.get("/api/v1/users/me", tablet.data()["accessToken"].get<std::string>()).status, 401);
  EXPECT_EQ(api.post("/api/v1/auth/email/login-password", {{"email", email}, {"password", "secret3"}, {"deviceId", "d"}}).status, 200);
}

TEST_F(AuthTest, BindEmailTurnsAGuestIntoAUser) {
  Account g = guest(api);
  api.post("/api/v1/auth/email/send-code", {{"email", "bind@example.com"}});
  Resp bound = api.post("/api/v1/auth/bind/email",
                        {{"email", "bind@example.com"}, {"code", latest_code(api, "bind@example.com")}, {"deviceId", "d"}},
                        g.access);
  ASSERT_EQ(bound.status, 200) << bound.raw;
  // The guest's own token still works and shows the new role, so the account is changed in place
  // and needs no new sign-in.
  Resp me = api.get("/api/v1/users/me", g.access);
  EXPECT_EQ(me.data()["role"], "USER");
  EXPECT_EQ(me.data()["email"], "bind@example.com");

  // The address now belongs to that account.
  Account other = guest(api);
  advance_clock(api, 61);
  api.post("/api/v1/auth/email/send-code", {{"email", "bind@example.com"}});
  // The code is right, yet the address is taken: the answer is a conflict, and the two accounts
  // are not merged.
  Resp taken = api.post("/api/v1/auth/bind/email",
                        {{"email", "bind@example.com"}, {"code", latest_code(api, "bind@example.com")}, {"deviceId", "d"}},
                        other.access);
  EXPECT_EQ(taken.status, 409) << taken.raw;
}

TEST_F(AuthTest, WechatStandInGivesOneTimeCodes) {
  const std::string base = "http://127.0.0.1:" + std::to_string(service.port());
  // The return address carries its own query, so it is encoded to travel as one parameter.
  Resp url = api.get("/api/v1/auth/wechat/auth-url?redirectUri=" +
                     httplib::detail::encode_query_param(base + "/?_dc=1") + "&type=open");
  ASSERT_EQ(url.status, 200) << url.raw;
  EXPECT_FALSE(url.data()["appId"].get<std::string>().empty());
  const std::string page_url = url.data()["url"];
  // The page has to be on the service itself. This is asserted before the next step, which cuts
  // base off the front to get the path.
  ASSERT_EQ(page_url.rfind(base + "/wechat/authorize?", 0), 0u) << page_url;

  auto page = api.client().Get(page_url.substr(base.size()));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("确认授权"), std::string::npos);

  std::smatch m;
  ASSERT_TRUE(std::regex_search(page_url, m, std::regex("state=([0-9a-f]+)")));
  // Copied out here because m is filled again from the location further down.
  const std::string state = m[1];
  httplib::Params form{{"redirect_uri", base + "/?_dc=1"}, {"state", state}};
  auto confirm = api.client().Post("/wechat/authorize", form);
  ASSERT_TRUE(confirm);
  // The redirect is read and not followed, because the code sits in its Location.
  ASSERT_EQ(confirm->status, 302);
  const std::string location = confirm->get_header_value("Location");
  ASSERT_TRUE(std::regex_search(location, m, std::regex("code=([0-9a-f]+)&state=([0-9a-f]+)"))) << location;
  // The return address already has a question mark, so the code must be joined on with an
  // ampersand.
  EXPECT_EQ(location.rfind(base + "/?_dc=1&", 0), 0u) << location;
  // The state comes back as it was sent, which lets the caller match the answer to its own
  // request.
  EXPECT_EQ(m[2], state);
  const std::string code = m[1];
  EXPECT_GE(code.size(), 10u);

  Resp login = api.post("/api/v1/auth/wechat", {{"code", code}, {"deviceId", "d"}, {"type", "open"}});
  ASSERT_EQ(login.status, 200) << login.raw;
  EXPECT_EQ(login.data()["user"]["role"], "USER");
  // The same code again, then one that was never given out: both are refused.
  EXPECT_EQ(api.post("/api/v1/auth/wechat", {{"code", code}, {"deviceId", "d"}, {"type", "open"}}).status, 400);
  EXPECT_EQ(api.post("/api/v1/auth/wechat", {{"code", "0123456789abcdef"}, {"deviceId", "d"}, {"type", "open"}}).status, 400);

  // The return page at the redirect address hands the code on by deep link.
  auto ret = api.client().Get("/?_dc=1&code=" + code + "&state=" + state);
  ASSERT_TRUE(ret);
  EXPECT_NE(ret->body.find("com.quillet.app://auth?code="), std::string::npos);

  // Codes never go to an address outside the service.
  Resp foreign = api.get("/api/v1/auth/wechat/auth-url?redirectUri=" +
                         httplib::detail::encode_query_param("https://evil.example/steal") + "&type=open");
  EXPECT_EQ(foreign.status, 400);
  // The form carries the address again, so the confirming step has to check it too and not rely on
  // the first one.
  httplib::Params evil{{"redirect_uri", "https://evil.example/steal"}, {"state", "x"}};
  auto refused = api.client().Post("/wechat/authorize", evil);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400);
}

// A code that cannot be delivered must leave nothing behind. Had the cooldown stayed, the second
// request would be answered with sent false, as in the cooldown test, and not with another 502.
TEST(AuthSmtpTest, UndeliverableCodeIsReportedAndNotKept) {
  // Nothing listens on port 1: the relay cannot be reached.
  ServiceProcess service({{"--smtp-url", "smtp://127.0.0.1:1"}, true, ""});
  Api api(service.port());
  Resp r = api.post("/api/v1/auth/email/send-code", {{"email", "nomail@example.com"}});
  EXPECT_EQ(r.status, 502) << r.raw;
  // The user sees this message, so words about the network must not show up in it.
  EXPECT_FALSE(has_network_word(r.body.value("message", ""))) << r.raw;
  // No cooldown was left behind, and nothing went into the outbox.
  EXPECT_EQ(api.post("/api/v1/auth/email/send-code", {{"email", "nomail@example.com"}}).status, 502);
  EXPECT_EQ(api.get("/test/outbox/latest?email=nomail%40example.com").status, 404);
}
