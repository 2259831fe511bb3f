// The current user, avatar pictures, pomodoros and notifications.
#include <gtest/gtest.h>

#include <dirent.h>

#include "service_harness.hpp"

using namespace svc;

namespace {

// Each test gets its own service process and its own guest account, so what one test stores cannot
// show up in another.
class UsersTest : public ::testing::Test {
 protected:
  // Members are initialised in declaration order: the client needs the running service's port, and
  // the guest account needs the client. Reordering these three would read a member before it
  // exists.
  ServiceProcess service;
  Api api{service.port()};
  Account me = guest(api);

  // Posts as the fixture's guest. The part is labelled avatar.jpg and image/jpeg whatever the
  // bytes are, so a test that expects another type shows that the service judges the content.
  // Passing another field name tests a form without the expected part.
  Resp upload(const std::string& content, const std::string& field = "avatar") {
    httplib::MultipartFormDataItems items{{field, content, "avatar.jpg", "image/jpeg"}};
    httplib::Headers h{{"Authorization", "Bearer " + me.access}};
    return Api::wrap(api.client().Post("/api/v1/users/me/avatar", h, items));
  }
};

// The length is passed because the text holds NUL bytes: 8 signature bytes, 3 NULs, a carriage
// return and 4 letters make 16. Without it the string would end after the first 8.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// Takes the account as an argument, for tests that run several users against one service outside
// the fixture.
Resp upload_as(Api& api, const Account& who, const std::string& content) {
  httplib::MultipartFormDataItems items{{"avatar", content, "avatar.png", "image/png"}};
  httplib::Headers h{{"Authorization", "Bearer " + who.access}};
  return Api::wrap(api.client().Post("/api/v1/users/me/avatar", h, items));
}

// Files in the service's picture folder.
size_t stored_pictures(const ServiceProcess& service) {
  // Names starting with a dot are skipped, which also leaves out the "." and ".." entries. A
  // folder that cannot be opened counts as 0, the same as an empty one.
  size_t n = 0;
  if (DIR* d = ::opendir((service.data_dir() + "/uploads").c_str())) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

}  // namespace

TEST_F(UsersTest, ProfileChangesAreChecked) {
  // The nickname is sent with a space on both sides and must come back trimmed.
  Resp r = api.patch("/api/v1/users/me", {{"nickname", " 小岚 "}, {"avatar", "🐱"}}, me.access);
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.data()["nickname"], "小岚");
  EXPECT_EQ(r.data()["avatar"], "🐱");
  // Leaving a field out keeps it.
  EXPECT_EQ(api.patch("/api/v1/users/me", {{"avatar", "🐶"}}, me.access).data()["nickname"], "小岚");

  // Each body must be refused with 400. The nickname is 21 letters, one past the limit. Role and
  // email carry well-formed values, so it is the attempt to set them here that is refused.
  const std::vector<std::pair<json, const char*>> refused = {
      {{{"nickname", std::string(21, 'a')}}, "nickname over 20"},
      {{{"nickname", 3}}, "nickname not text"},
      {{{"avatar", "javascript:alert(1)"}}, "script address"},
      {{{"avatar", "../../etc/passwd"}}, "path"},
      {{{"role", "ADMIN"}}, "role"},
      {{{"email", "x@example.com"}}, "email"},
  };
  for (const auto& [body, what] : refused)
    EXPECT_EQ(api.patch("/api/v1/users/me", body, me.access).status, 400) << what;
  // Reads the profile back, since a 400 alone would not prove that role and email were left
  // unchanged.
  Resp now = api.get("/api/v1/users/me", me.access);
  EXPECT_EQ(now.data()["role"], "GUEST");
  EXPECT_TRUE(now.data()["email"].is_null());
}

TEST_F(UsersTest, AvatarUploadStoresAndServesTheImage) {
  Resp r = upload(kPng);
  ASSERT_EQ(r.status, 200) << r.raw;
  const std::string url = r.data()["avatarUrl"];
  // rfind with position 0 can match only at the start, so this is a prefix check.
  EXPECT_EQ(url.rfind("/uploads/", 0), 0u);
  auto file = api.client().Get(url);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->status, 200);
  // The upload was labelled image/jpeg, so image/png has to come from the bytes.
  EXPECT_EQ(file->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(file->body, kPng);
  // An address handed out by an upload is accepted as an avatar, unlike the free paths refused in
  // the profile test.
  EXPECT_EQ(api.patch("/api/v1/users/me", {{"avatar", url}}, me.access).data()["avatar"], url);

  // The label still says image/jpeg here, so the 415 depends on the content.
  EXPECT_EQ(upload("GIF89a not allowed").status, 415);
  EXPECT_EQ(upload(kPng, "picture").status, 400);
  // 5 MiB of padding plus the 16 leading bytes gives 5,242,896 bytes. The start is still a valid
  // picture start, so size is the only reason left to refuse it.
  std::string big = kPng + std::string(5 * 1024 * 1024, 'x');
  EXPECT_EQ(upload(big).status, 413);
  EXPECT_EQ(api.get("/uploads/../quillet-service.db").status, 404);
}

TEST(AvatarFilesTest, EachUserKeepsOnePictureAndAllTogetherStayWithinTheirRoom) {
  ServiceProcess::Options options;
  options.args = {"--uploads-max-mb", "1"};
  ServiceProcess service(options);
  Api api(service.port());
  Account me = guest(api);
  // One picture is 409,616 bytes. Two take 819,232 and fit within 1 MB; three would take 1,228,848
  // and do not. The quota steps below depend on this size.
  const std::string picture = kPng + std::string(400 * 1024, 'p');
  auto present = [&](const std::string& url) { return api.get(url).status == 200; };

  // An upload not set yet goes when the next one comes.
  const std::string first = upload_as(api, me, picture).data()["avatarUrl"];
  const std::string second = upload_as(api, me, picture).data()["avatarUrl"];
  EXPECT_FALSE(present(first));
  EXPECT_TRUE(present(second));
  // The picture set before goes when another is set.
  ASSERT_EQ(api.patch("/api/v1/users/me", {{"avatar", second}}, me.access).status, 200);
  // The second picture is in use at this point, and the third replaces it only once the next patch
  // sets it.
  const std::string third = upload_as(api, me, picture).data()["avatarUrl"];
  ASSERT_EQ(api.patch("/api/v1/users/me", {{"avatar", third}}, me.access).status, 200);
  EXPECT_FALSE(present(second));
  EXPECT_TRUE(present(third));
  // Counting files shows that the replaced pictures left the disk and did not merely stop being
  // served.
  EXPECT_EQ(stored_pictures(service), 1u);

  // All pictures together stay within 1 MB: a third user's picture does not fit.
  Account other = guest(api, "device-other");
  Account third_user = guest(api, "device-third");
  // With the first user's picture this makes two stored files, the most that fit. It is never set
  // as an avatar, which the expiry check at the end relies on.
  EXPECT_EQ(upload_as(api, other, picture).status, 200);
  Resp full = upload_as(api, third_user, picture);
  EXPECT_EQ(full.status, 507) << full.raw;
  // The refused upload must leave no file behind.
  EXPECT_EQ(stored_pictures(service), 2u);

  // Uploads never set go after an hour; pictures in use stay, also after a restart.
  service.stop();
  service.start();
  // A new client is made because the port is read again after the restart.
  Api again(service.port());
  // Two hours is past the one-hour limit for unset uploads, so the count drops from 2 to 1: the
  // other user's upload goes and the picture in use stays.
  advance_clock(again, 2 * 3600);
  EXPECT_EQ(stored_pictures(service), 1u);
  EXPECT_EQ(again.get(third).status, 200);
}

TEST_F(UsersTest, PomodoroRecords) {
  Resp p = api.post("/api/v1/pomodoros", {{"duration", 1500}}, me.access);
  ASSERT_EQ(p.status, 200) << p.raw;
  const std::string id = p.data()["id"];
  EXPECT_TRUE(p.data()["completedAt"].is_null());
  Resp done = api.post_empty("/api/v1/pomodoros/" + id + "/complete", me.access);
  EXPECT_FALSE(done.data()["completedAt"].is_null());
  EXPECT_EQ(api.get("/api/v1/pomodoros", me.access).data().size(), 1u);
  EXPECT_EQ(api.post("/api/v1/pomodoros", {{"duration", 0}}, me.access).status, 400);
  Account other = guest(api);
  // Another user's record answers 404, just as a missing one would, so its existence is not
  // revealed.
  EXPECT_EQ(api.post_empty("/api/v1/pomodoros/" + id + "/complete", other.access).status, 404);
}

TEST_F(UsersTest, NotificationCenter) {
  for (const char* title : {"第一条", "第二条", "第三条"}) {
    // Moves the clock one second per notification so that their creation times differ and the
    // newest-first order is certain.
    advance_clock(api, 1);
    ASSERT_EQ(api.post("/test/notifications", {{"userId", me.user_id}, {"title", title}, {"body", "内容"}}).status, 200);
  }
  Resp list = api.get("/api/v1/notifications?limit=20&offset=0", me.access);
  ASSERT_EQ(list.data()["notifications"].size(), 3u);
  EXPECT_EQ(list.data()["unreadCount"], 3);
  EXPECT_EQ(list.data()["notifications"][0]["title"], "第三条") << "newest first";
  const json& first = list.data()["notifications"][0];
  for (const char* key : {"id", "title", "body", "isRead", "createdAt"}) EXPECT_TRUE(first.contains(key)) << key;

  const std::string newest = first["id"];
  Account other = guest(api);
  // A stranger's attempt must change nothing: the unread count falls from 3 to 2 only through the
  // owner's call that follows.
  EXPECT_EQ(api.post("/api/v1/notifications/read", {{"id", newest}}, other.access).status, 404);
  EXPECT_EQ(api.post("/api/v1/notifications/read", {{"id", newest}}, me.access).status, 200);
  EXPECT_EQ(api.get("/api/v1/notifications", me.access).data()["unreadCount"], 2);
  EXPECT_EQ(api.del("/api/v1/notifications?id=" + newest, me.access).status, 200);
  EXPECT_EQ(api.get("/api/v1/notifications", me.access).data()["notifications"].size(), 2u);
  // A body without an id marks all remaining notifications as read, and a delete without an id,
  // further down, removes them all.
  EXPECT_EQ(api.post("/api/v1/notifications/read", json::object(), me.access).status, 200);
  EXPECT_EQ(api.get("/api/v1/notifications", me.access).data()["unreadCount"], 0);
  EXPECT_EQ(api.del("/api/v1/notifications", me.access).status, 200);
  EXPECT_TRUE(api.get("/api/v1/notifications", me.access).data()["notifications"].empty());
}

TEST_F(UsersTest, NotificationPreferenceAndPush) {
  Resp pref = api.get("/api/v1/notifications/preference", me.access);
  EXPECT_EQ(pref.data(), json({{"pushEnabled", true}, {"quietHoursStart", nullptr}, {"quietHoursEnd", nullptr}}));
  // A start later than the end is accepted, so the quiet period may run past midnight.
  Resp changed = api.post("/api/v1/notifications/preference", {{"quietHoursStart", 22}, {"quietHoursEnd", 8}}, me.access);
  EXPECT_EQ(changed.data(), json({{"pushEnabled", true}, {"quietHoursStart", 22}, {"quietHoursEnd", 8}}));
  // Only the push switch is sent, so the quiet hours stored before must survive the update.
  Resp off = api.post("/api/v1/notifications/preference", {{"pushEnabled", false}}, me.access);
  EXPECT_EQ(off.data()["quietHoursStart"], 22);
  EXPECT_EQ(off.data()["pushEnabled"], false);
  // 24 is the first value past the last valid hour, 23.
  EXPECT_EQ(api.post("/api/v1/notifications/preference", {{"quietHoursStart", 24}}, me.access).status, 400);

  Resp key = api.get("/api/v1/notifications/vapid-public-key", me.access);
  EXPECT_FALSE(key.data()["publicKey"].get<std::string>().empty());
  json sub = {{"endpoint", "https://push.example/abc"}, {"keys", {{"p256dh", "BNc"}, {"auth", "tBH"}}}};
  EXPECT_EQ(api.post("/api/v1/notifications/subscribe", sub, me.access).status, 200);
  EXPECT_EQ(api.post("/api/v1/notifications/unsubscribe", {{"endpoint", "https://push.example/abc"}}, me.access).status, 200);
}
