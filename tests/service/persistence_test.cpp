// Data and sessions survive a restart of the service.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

#include <sqlite3.h>

#include "service_harness.hpp"

using namespace svc;

// The first client lives in its own block, so its connection is closed before the service stops;
// only the ids and tokens needed later are kept outside it.
TEST(PersistenceTest, DataSurvivesARestart) {
  ServiceProcess service;
  Account a;
  std::string task_id, list_id;
  {
    Api api(service.port());
    a = email_login(api, "keep@example.com");
    list_id = api.post("/api/v1/task-lists", {{"name", "保留"}}, a.access).data()["id"];
    json t = new_task(api, a, {{"title", "重启后还在"}, {"listId", list_id}, {"tags", {"x"}}});
    task_id = t["id"];
    api.post("/api/v1/tasks/" + task_id + "/reminders", {{"type", "at_start"}, {"offsetMinutes", 0}}, a.access);
  }
  service.stop();
  // The data folder stays in place between stop() and start(), because only the destructor removes
  // it.
  service.start();
  // Each start listens on port 0 and may be given another port, so port() is read again for a new
  // client.
  Api api(service.port());
  Resp tasks = api.get("/api/v1/tasks", a.access);
  ASSERT_EQ(tasks.status, 200) << "the access token is still valid: " << tasks.raw;
  ASSERT_EQ(tasks.data().size(), 1u);
  EXPECT_EQ(tasks.data()[0]["title"], "重启后还在");
  EXPECT_EQ(tasks.data()[0]["listId"], list_id);
  EXPECT_EQ(tasks.data()[0]["tags"], json({"x"}));
  EXPECT_EQ(api.get("/api/v1/tasks/" + task_id + "/reminders", a.access).data().size(), 1u);
  EXPECT_EQ(api.post("/api/v1/auth/refresh", {{"refreshToken", a.refresh}}).status, 200);
}

TEST(PersistenceTest, DataFolderHoldsNoSecretInTheClear) {
  ServiceProcess service;
  Api api(service.port());
  Account a = email_login(api, "secret@example.com");
  // The process has ended before its files are read, so nothing changes during the scan.
  service.stop();
  const std::string dir = service.data_dir();
  // One database file, private to the user; tokens only as hashes.
  struct stat st {};
  ASSERT_EQ(stat((dir + "/quillet-service.db").c_str(), &st), 0);
  // The mask keeps the group and other bits: mode 0600 gives 0, while 0640 leaves 040 and fails.
  EXPECT_EQ(st.st_mode & 077, 0u);
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(a.access), std::string::npos) << entry.path();
    EXPECT_EQ(bytes.find(a.refresh), std::string::npos) << entry.path();
  }
}

TEST(PersistenceTest, RefusesADatabaseOfANewerSchema) {
  ServiceProcess service;
  // The first run has created the database; it is stopped so that the version can be changed with
  // no service using the file.
  service.stop();
  const std::string db = service.data_dir() + "/quillet-service.db";
  sqlite3* handle = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(handle, "PRAGMA user_version = 999", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(handle);
  // start() throws when the start line never comes, and calls stop() first, so no process is left
  // over.
  EXPECT_THROW(service.start(), std::runtime_error);
  EXPECT_FALSE(service.running());
}
