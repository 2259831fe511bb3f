// Tasks, lists, occurrence history, reminders and dependencies, per user.
#include <gtest/gtest.h>

#include <set>

#include "service_harness.hpp"

using namespace svc;

namespace {

// Drives the task endpoints of a live service over HTTP and checks what they answer and what they
// keep. Each test gets its own fixture, and with it a new service process, a client bound to its
// port and a signed-in guest, so records never pass from one test to another. A test creates
// records through the client with the guest's token, changes them, then reads them back by a
// separate request, so that stored state is checked as well as the reply. Steps inside a test
// build on each other and cannot be reordered freely. Tests that set the clock sign in a new guest
// afterwards.
class TasksTest : public ::testing::Test {
 protected:
  // Members are built in this order: the client needs the port of the running service, and the
  // guest needs the client. Moving one above another would use it before it exists.
  ServiceProcess service;
  Api api{service.port()};
  Account me = guest(api);

  // at() throws when the record has no id, so a failed create ends the test here instead of
  // sending requests to a path with an empty id.
  std::string id_of(const json& record) { return record.at("id").get<std::string>(); }
  // The tail carries its own slash or query: path(t, "/restore") gives /api/v1/tasks/ followed by
  // the id and /restore.
  std::string path(const json& task, const std::string& tail = "") {
    return "/api/v1/tasks/" + id_of(task) + tail;
  }
};

}  // namespace

// Takes one task through creation, completion, reopening, trash, restore and permanent deletion.
// Each step relies on the state the one before left behind.
TEST_F(TasksTest, GuestTaskLife) {
  // The title goes out with spaces around it; the defaults below expect it trimmed.
  json t = new_task(api, me, {{"title", "  写周报  "}});
  // Every field of the record, with its default.
  const json defaults = {
      {"title", "写周报"},       {"description", nullptr},   {"startDate", nullptr},
      {"dueDate", nullptr},      {"duration", nullptr},      {"allDay", false},
      {"importance", "medium"},  {"taskState", "todo"},      {"recurrenceRule", nullptr},
      {"recurrenceEnd", nullptr}, {"recurrenceCount", nullptr}, {"countdownType", nullptr},
      {"countdownEnabled", false}, {"checklist", nullptr},   {"progress", 0},
      {"isPinned", false},       {"tags", json::array()},    {"order", 0},
      {"parentId", nullptr},     {"listId", nullptr},        {"userId", me.user_id},
      {"completedAt", nullptr},  {"deletedAt", nullptr},     {"aiGenerated", false},
      {"aiMetadata", nullptr},   {"source", nullptr}};
  // Comparing key by key names the field that differs, and leaves out values such as id and
  // createdAt that change from run to run.
  for (auto it = defaults.begin(); it != defaults.end(); ++it)
    EXPECT_EQ(t[it.key()], it.value()) << it.key();
  // The 26 fields in the table plus three more, id and createdAt among them. A field added to the
  // record has to be counted here too.
  EXPECT_EQ(t.size(), 29u);
  // Only the width is checked, as the moment itself is not known: 10 characters of date, T, 12 of
  // time with milliseconds, and Z make 24.
  EXPECT_EQ(t["createdAt"].get<std::string>().size(), 24u);  // 2025-03-05T01:30:00.000Z

  // Two normalisations in one patch: 09:30 at +08:00 is stored as 01:30 UTC, and the three tags
  // shrink to two once trimmed and freed of the duplicate, in the order of first appearance.
  Resp patched = api.patch(path(t), {{"dueDate", "2025-03-05T09:30:00+08:00"}, {"tags", {"工作", "工作", " 周报 "}}}, me.access);
  ASSERT_EQ(patched.status, 200) << patched.raw;
  EXPECT_EQ(patched.data()["dueDate"], "2025-03-05T01:30:00.000Z");
  // Two bare strings in braces make a JSON array here. The library builds an object only when
  // every element is itself a pair that starts with a string.
  EXPECT_EQ(patched.data()["tags"], json({"工作", "周报"}));

  Resp done = api.patch(path(t), {{"taskState", "done"}}, me.access);
  EXPECT_FALSE(done.data()["completedAt"].is_null());
  // Leaving the done state clears the completion time that entering it had set.
  Resp reopened = api.patch(path(t), {{"taskState", "todo"}}, me.access);
  EXPECT_TRUE(reopened.data()["completedAt"].is_null());

  // A plain delete is a move to the trash: the task leaves the normal list but stays readable in
  // the trash with deletedAt set.
  ASSERT_EQ(api.del(path(t), me.access).status, 200);
  EXPECT_TRUE(api.get("/api/v1/tasks", me.access).data().empty());
  Resp trash = api.get("/api/v1/tasks/trash?limit=500", me.access);
  ASSERT_EQ(trash.data().size(), 1u);
  EXPECT_FALSE(trash.data()[0]["deletedAt"].is_null());

  Resp restored = api.post_empty(path(t, "/restore"), me.access);
  ASSERT_EQ(restored.status, 200);
  EXPECT_TRUE(restored.data()["deletedAt"].is_null());
  EXPECT_EQ(api.get("/api/v1/tasks", me.access).data().size(), 1u);

  // The task is live again after the restore, so permanent deletion is refused with 409. It has to
  // be trashed a second time before the next call can succeed.
  EXPECT_EQ(api.del(path(t, "/permanent"), me.access).status, 409) << "only trashed tasks";
  api.del(path(t), me.access);
  EXPECT_EQ(api.del(path(t, "/permanent"), me.access).status, 200);
  EXPECT_TRUE(api.get("/api/v1/tasks/trash", me.access).data().empty());
  // Once deleted for good the id is unknown, so even the owner gets 404.
  EXPECT_EQ(api.patch(path(t), {{"title", "x"}}, me.access).status, 404);
}

// Checks that completedAt is set exactly while the state is done. All steps patch the same task in
// turn, so each row starts from the state the row above left.
TEST_F(TasksTest, CompletionFollowsTheState) {
  struct Step {
    json patch;
    // Whether completedAt must be set after the patch, not whether the patch itself mentions it:
    // the title-only row sends no state and still expects true.
    bool completed;
  };
  json t = new_task(api, me, {{"title", "t"}});
  const std::vector<Step> steps = {
      {{{"taskState", "in_progress"}}, false},
      {{{"taskState", "done"}}, true},
      {{{"title", "still done"}}, true},
      {{{"taskState", "cancelled"}}, false},
      {{{"taskState", "done"}, {"completedAt", "2025-01-02T03:04:05.000Z"}}, true},
  };
  for (const auto& s : steps) {
    // The row's patch is sent as it stands, so fields it leaves out must keep their stored values.
    Resp r = api.patch(path(t), s.patch, me.access);
    ASSERT_EQ(r.status, 200) << r.raw;
    EXPECT_EQ(!r.data()["completedAt"].is_null(), s.completed) << s.patch.dump();
  }
  // The last step completed a cancelled task and named its own time, which must be kept rather
  // than replaced by the service's clock. Index 0 is right because no other task exists yet.
  EXPECT_EQ(api.get("/api/v1/tasks", me.access).data()[0]["completedAt"], "2025-01-02T03:04:05.000Z");
  // The state given at creation counts as well: no patch and no explicit time are needed for
  // completedAt to be filled.
  json born_done = new_task(api, me, {{"title", "done already"}, {"taskState", "done"}});
  EXPECT_FALSE(born_done["completedAt"].is_null());
}

// Fields that belong to the service are dropped silently, not refused: both the create and the
// patch succeed, and the record keeps the service's own values.
TEST_F(TasksTest, MassAssignmentFieldsAreIgnored) {
  Account other = guest(api);
  json t = new_task(api, me, {{"title", "mine"},
                              {"id", unknown_uuid()},
                              {"userId", other.user_id},
                              {"deletedAt", "2020-01-01T00:00:00.000Z"},
                              {"createdAt", "2000-01-01T00:00:00.000Z"}});
  // Compares with the id that was sent, which works because unknown_uuid() gives the same value on
  // each call.
  EXPECT_NE(t["id"], unknown_uuid());
  EXPECT_EQ(t["userId"], me.user_id);
  EXPECT_TRUE(t["deletedAt"].is_null());
  EXPECT_NE(t["createdAt"], "2000-01-01T00:00:00.000Z");
  // The patch holds nothing but protected fields and must still answer 200 with the record
  // unchanged.
  Resp p = api.patch(path(t), {{"userId", other.user_id}, {"id", unknown_uuid()}, {"deletedAt", "2020-01-01T00:00:00Z"}}, me.access);
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(p.data()["userId"], me.user_id);
  EXPECT_EQ(p.data()["id"], t["id"]);
  EXPECT_TRUE(p.data()["deletedAt"].is_null());
  // Reads from the other side too: had userId been taken over, the task would show up in this
  // list.
  EXPECT_TRUE(api.get("/api/v1/tasks", other.access).data().empty());
}

// New tasks go to the end of the order, and an explicit order places a task between others. The
// numbers are a 0, b 1 and c 0.5, which sorts as a, c, b.
TEST_F(TasksTest, OrderAndFilters) {
  json a = new_task(api, me, {{"title", "a"}});
  json b = new_task(api, me, {{"title", "b"}});
  json c = new_task(api, me, {{"title", "c"}, {"order", 0.5}, {"taskState", "in_progress"}});
  EXPECT_EQ(a["order"], 0);
  EXPECT_EQ(b["order"], 1);
  Resp all = api.get("/api/v1/tasks?limit=500", me.access);
  std::vector<std::string> titles;
  for (const auto& t : all.data()) titles.push_back(t["title"]);
  EXPECT_EQ(titles, (std::vector<std::string>{"a", "c", "b"}));
  // The next order is one past the highest in use, 1 + 1 = 2, and not the number of tasks, which
  // is 3 by now.
  EXPECT_EQ(new_task(api, me, {{"title", "d"}})["order"], 2);

  Resp state = api.get("/api/v1/tasks?taskState=in_progress", me.access);
  ASSERT_EQ(state.data().size(), 1u);
  EXPECT_EQ(state.data()[0]["title"], "c");
  // The order is now a, c, b, d, so skipping one and taking two gives c and b.
  Resp page = api.get("/api/v1/tasks?limit=2&offset=1", me.access);
  ASSERT_EQ(page.data().size(), 2u);
  EXPECT_EQ(page.data()[0]["title"], "c");
}

// Follows X-Next-Offset from page to page and checks that the pages together hold each record
// exactly once, whether a page ends because of its size or because of the limit.
TEST_F(TasksTest, ListsLargerThanOneAnswerArriveWholeAcrossPages) {
  // Descriptions at their limit, in three-byte characters: about 30 KB a task, so the
  // list is well over the size of one answer.
  std::string long_text;
  for (int i = 0; i < 10000; ++i) long_text += "任";
  std::set<std::string> live, trashed;
  // Odd numbers go to the trash and even ones stay, 45 each. At 30,000 bytes of description
  // apiece, either half comes to 1,350,000 bytes, more than one page may hold.
  for (int i = 0; i < 90; ++i) {
    json t = new_task(api, me, {{"title", "大 " + std::to_string(i)}, {"description", long_text}});
    if (i % 2) {
      ASSERT_EQ(api.del(path(t), me.access).status, 200);
      trashed.insert(id_of(t));
    } else {
      live.insert(id_of(t));
    }
  }
  // Five small tasks bring the live list to 50 records of mixed sizes.
  for (int i = 0; i < 5; ++i) live.insert(id_of(new_task(api, me, {{"title", "小 " + std::to_string(i)}})));

  struct Case {
    std::string list;
    int limit;
    // Held by reference, so the live and trashed sets must outlive the table and be filled before
    // the pages are read.
    const std::set<std::string>& want;
    bool cut_by_size;  // some page holds fewer than `limit` records yet is not the last
  };
  // With limit 500 the size ends a page first. With small limits the limit does: seven large tasks
  // are only about 210 KB. The 45 trashed tasks at 9 a page fill five pages exactly, so a full
  // last page must also come without a next offset.
  for (const Case& c : std::vector<Case>{{"/api/v1/tasks", 500, live, true},
                                         {"/api/v1/tasks/trash", 500, trashed, true},
                                         {"/api/v1/tasks", 7, live, false},
                                         {"/api/v1/tasks/trash", 9, trashed, false}}) {
    SCOPED_TRACE(c.list + " limit " + std::to_string(c.limit));
    // A multiset keeps repeats, so a record delivered on two pages makes the final comparison
    // fail. A set would hide it.
    std::multiset<std::string> got;
    int offset = 0, pages = 0;
    bool short_but_more = false;
    for (;;) {
      Resp page = api.get(c.list + "?limit=" + std::to_string(c.limit) + "&offset=" + std::to_string(offset), me.access);
      ASSERT_EQ(page.status, 200);
      // A page may reach 1 MiB plus 64 KiB, 1,114,112 bytes in all, JSON around the records
      // included.
      ASSERT_LE(page.raw.size(), 1024u * 1024u + 64u * 1024u);
      const size_t rows = page.data().size();
      // An empty page would leave the offset where it was, so each page has to bring at least one
      // record.
      ASSERT_GT(rows, 0u);
      for (const auto& t : page.data()) got.insert(t["id"].get<std::string>());
      ++pages;
      // Only this header tells whether more follows. The number of rows cannot, since a page cut
      // by size is short without being the last.
      auto next = page.headers.find("X-Next-Offset");
      if (next == page.headers.end()) break;
      // Placed after the break, so that a last page with few records is not taken for one cut by
      // size.
      if (rows < static_cast<size_t>(c.limit)) short_but_more = true;
      // The offset counts records delivered, not the limit asked for. Adding the limit instead
      // would skip records after a page cut by size.
      EXPECT_EQ(next->second, std::to_string(offset + rows));
      offset = std::stoi(next->second);
      // Stops the loop if the service keeps announcing further pages.
      ASSERT_LT(pages, 100);
    }
    EXPECT_EQ(got, std::multiset<std::string>(c.want.begin(), c.want.end()));
    EXPECT_GT(pages, 1);
    EXPECT_EQ(short_but_more, c.cut_by_size);
  }
  // A list that fits one page has no next offset, also when it fills the limit exactly.
  Account small = guest(api, "device-small");
  for (int i = 0; i < 3; ++i) new_task(api, small, {{"title", "小 " + std::to_string(i)}});
  // The three queries fill the limit exactly, stay well under it, and start past the end. The last
  // one gives an empty list rather than a further page.
  for (const std::string query : {"limit=3", "limit=500", "limit=500&offset=1000"}) {
    Resp page = api.get("/api/v1/tasks?" + query, small.access);
    EXPECT_EQ(page.data().size(), query == "limit=500&offset=1000" ? 0u : 3u) << query;
    EXPECT_EQ(page.headers.count("X-Next-Offset"), 0u) << query;
  }
}

// Covers the life of a list and what its deletion does to the tasks in it.
TEST_F(TasksTest, ListsAndMembership) {
  Resp l = api.post("/api/v1/task-lists", {{"name", "工作"}}, me.access);
  ASSERT_EQ(l.status, 200) << l.raw;
  EXPECT_EQ(l.data()["color"], "#3B82F6");
  const std::string lid = l.data()["id"];
  // A colour name and a value with a digit outside the hexadecimal range are both refused with
  // 400.
  EXPECT_EQ(api.post("/api/v1/task-lists", {{"name", "x"}, {"color", "blue"}}, me.access).status, 400);
  EXPECT_EQ(api.post("/api/v1/task-lists", {{"name", "x"}, {"color", "#12345G"}}, me.access).status, 400);
  // Lower-case hexadecimal digits are accepted and come back as they were sent.
  Resp renamed = api.patch("/api/v1/task-lists/" + lid, {{"name", "Work"}, {"color", "#abcdef"}}, me.access);
  EXPECT_EQ(renamed.data()["name"], "Work");
  EXPECT_EQ(renamed.data()["color"], "#abcdef");

  json t = new_task(api, me, {{"title", "in list"}, {"listId", lid}});
  new_task(api, me, {{"title", "no list"}});
  EXPECT_EQ(api.get("/api/v1/tasks?listId=" + lid, me.access).data().size(), 1u);

  // Deleting a list must not take its tasks along: both tasks are still there afterwards, and the
  // one that was in the list has its listId cleared.
  ASSERT_EQ(api.del("/api/v1/task-lists/" + lid, me.access).status, 200);
  EXPECT_TRUE(api.get("/api/v1/task-lists", me.access).data().empty());
  Resp tasks = api.get("/api/v1/tasks", me.access);
  ASSERT_EQ(tasks.data().size(), 2u);
  for (const auto& x : tasks.data()) EXPECT_TRUE(x["listId"].is_null());
}

// Another user's parent or list is answered with 404, as if it did not exist, while a link that is
// impossible among one's own tasks gets 400.
TEST_F(TasksTest, ReferencesMustBeTheCallersOwn) {
  Account other = guest(api);
  json theirs = new_task(api, other, {{"title", "theirs"}});
  Resp their_list = api.post("/api/v1/task-lists", {{"name", "theirs"}}, other.access);
  json mine = new_task(api, me, {{"title", "mine"}});
  EXPECT_EQ(api.post("/api/v1/tasks", {{"title", "x"}, {"parentId", id_of(theirs)}}, me.access).status, 404);
  EXPECT_EQ(api.post("/api/v1/tasks", {{"title", "x"}, {"listId", their_list.data()["id"]}}, me.access).status, 404);
  // A task as its own parent is the shortest loop; the subtask case further down is the loop of
  // two.
  EXPECT_EQ(api.patch(path(mine), {{"parentId", id_of(mine)}}, me.access).status, 400);

  json child = new_task(api, me, {{"title", "child"}, {"parentId", id_of(mine)}});
  EXPECT_EQ(child["parentId"], mine["id"]);
  // A task cannot go under its own subtask.
  EXPECT_EQ(api.patch(path(mine), {{"parentId", id_of(child)}}, me.access).status, 400);
  // The refused creates must not have left anything with the other user either.
  EXPECT_EQ(api.get("/api/v1/tasks", other.access).data().size(), 1u);
}

// The history holds one record per task and instant, so a later call for the same instant
// overwrites the earlier one.
TEST_F(TasksTest, OccurrenceHistoryUpsertsPerInstant) {
  json t = new_task(api, me, {{"title", "每天跑步"}, {"recurrenceRule", {{"freq", "daily"}, {"interval", 1}}}});
  EXPECT_EQ(t["recurrenceRule"]["freq"], "daily");
  // The later date is sent first on purpose: the history must come back sorted by date, not in the
  // order of the calls.
  EXPECT_EQ(api.post(path(t, "/complete-instance"), {{"scheduledDate", "2025-03-06T01:00:00.000Z"}}, me.access).status, 200);
  EXPECT_EQ(api.post(path(t, "/skip-instance"), {{"scheduledDate", "2025-03-05T01:00:00.000Z"}}, me.access).status, 200);
  // The same instant again replaces its record.
  Resp again = api.post(path(t, "/skip-instance"), {{"scheduledDate", "2025-03-06T09:00:00+08:00"}}, me.access);
  ASSERT_EQ(again.status, 200);
  // 09:00 at +08:00 is 01:00 UTC, the instant completed above. The skip turns that record round
  // and clears its completion time, so the history keeps two records instead of three.
  EXPECT_EQ(again.data()["skipped"], true);
  EXPECT_TRUE(again.data()["completedAt"].is_null());

  Resp history = api.get(path(t, "/history"), me.access);
  ASSERT_EQ(history.data().size(), 2u);
  EXPECT_EQ(history.data()[0]["scheduledDate"], "2025-03-05T01:00:00.000Z");
  EXPECT_EQ(history.data()[1]["scheduledDate"], "2025-03-06T01:00:00.000Z");
  // The range covers 6 March in UTC, so the record of 5 March is left out.
  Resp ranged = api.get(path(t, "/instances?from=2025-03-06T00:00:00.000Z&to=2025-03-07T00:00:00.000Z"), me.access);
  EXPECT_EQ(ranged.data().size(), 1u);
  // A date that cannot be parsed and a missing date are both refused.
  EXPECT_EQ(api.post(path(t, "/complete-instance"), {{"scheduledDate", "tomorrow"}}, me.access).status, 400);
  EXPECT_EQ(api.post(path(t, "/complete-instance"), json::object(), me.access).status, 400);
}

// Moves the service clock by hand, so the moment a reminder fires is checked without waiting.
TEST_F(TasksTest, RemindersFireIntoNotifications) {
  // A meeting at 10:20 on the service clock, reminded 15 minutes before.
  api.post("/test/clock", {{"now", "2030-01-01T10:00:00.000Z"}});
  // The fixture's guest signed in before the clock jumped. A guest signed in on the moved clock
  // keeps the test independent of how long a token lasts.
  me = guest(api);
  json t = new_task(api, me, {{"title", "开会"}, {"startDate", "2030-01-01T10:20:00.000Z"}});

  Resp r = api.post(path(t, "/reminders"), {{"type", "before_start"}, {"offsetMinutes", 15}}, me.access);
  ASSERT_EQ(r.status, 200) << r.raw;
  EXPECT_EQ(r.data()["channel"], "in_app");
  EXPECT_EQ(r.data()["isActive"], true);
  EXPECT_TRUE(r.data()["triggeredAt"].is_null());
  EXPECT_EQ(api.post(path(t, "/reminders"), {{"type", "someday"}, {"offsetMinutes", 1}}, me.access).status, 400);
  EXPECT_EQ(api.post(path(t, "/reminders"), {{"type", "at_start"}, {"offsetMinutes", -1}}, me.access).status, 400);

  // The reminder is due at 10:20 less 15 minutes, 10:05. Four minutes on it is 10:04 and nothing
  // fires; one more minute reaches 10:05 exactly, and that already counts as due.
  EXPECT_EQ(advance_clock(api, 4 * 60)["firedReminders"], 0);
  EXPECT_EQ(advance_clock(api, 60)["firedReminders"], 1);
  Resp n = api.get("/api/v1/notifications?limit=20&offset=0", me.access);
  ASSERT_EQ(n.data()["notifications"].size(), 1u);
  EXPECT_EQ(n.data()["unreadCount"], 1);
  EXPECT_NE(n.data()["notifications"][0]["body"].get<std::string>().find("开会"), std::string::npos);
  EXPECT_EQ(advance_clock(api, 600)["firedReminders"], 0) << "a reminder fires once";

  Resp list = api.get(path(t, "/reminders"), me.access);
  ASSERT_EQ(list.data().size(), 1u);
  // Firing marks the reminder instead of removing it, so it is still listed and can be deleted by
  // its id.
  EXPECT_FALSE(list.data()[0]["triggeredAt"].is_null());
  const std::string rid = list.data()[0]["id"];
  EXPECT_EQ(api.del(path(t, "/reminders/" + rid), me.access).status, 200);
  EXPECT_EQ(api.del(path(t, "/reminders/" + rid), me.access).status, 404);
}

// The path names the waiting task and dependsOnId the one it waits for. The links A to B and B to
// C are stored first, and each refused row is tried against them.
TEST_F(TasksTest, DependenciesRefuseSelfDuplicatesStrangersAndCycles) {
  json a = new_task(api, me, {{"title", "A"}});
  json b = new_task(api, me, {{"title", "B"}});
  json c = new_task(api, me, {{"title", "C"}});
  Account other = guest(api);
  json foreign = new_task(api, other, {{"title", "F"}});

  Resp ab = api.post(path(a, "/dependencies"), {{"dependsOnId", id_of(b)}}, me.access);
  ASSERT_EQ(ab.status, 200) << ab.raw;
  EXPECT_EQ(ab.data()["dependsOnId"], b["id"]);
  EXPECT_EQ(ab.data()["dependsOn"]["title"], "B");
  EXPECT_EQ(ab.data()["dependsOn"]["taskState"], "todo");
  ASSERT_EQ(api.post(path(b, "/dependencies"), {{"dependsOnId", id_of(c)}}, me.access).status, 200);

  struct Case {
    const char* what;
    std::string task_path;
    std::string depends_on;
    int status;
  };
  // A self link is a bad request, 400. Duplicates and cycles clash with stored links, 409. Unknown
  // and foreign tasks look the same, 404. With A to B to C stored, C to A would close a loop of
  // three.
  const std::vector<Case> refused = {
      {"itself", path(a, "/dependencies"), id_of(a), 400},
      {"duplicate", path(a, "/dependencies"), id_of(b), 409},
      {"unknown", path(a, "/dependencies"), unknown_uuid(), 404},
      {"foreign", path(a, "/dependencies"), id_of(foreign), 404},
      {"two-step cycle", path(b, "/dependencies"), id_of(a), 409},
      {"three-step cycle", path(c, "/dependencies"), id_of(a), 409},
  };
  for (const auto& r : refused) {
    Resp res = api.post(r.task_path, {{"dependsOnId", r.depends_on}}, me.access);
    EXPECT_EQ(res.status, r.status) << r.what << ": " << res.raw;
    EXPECT_FALSE(res.body["message"].get<std::string>().empty());
  }
  // A still has its one link, so the refused calls stored nothing on it.
  EXPECT_EQ(api.get(path(a, "/dependencies"), me.access).data().size(), 1u);
  // The blocking route reads the links backwards: asked about B, it names A, the task that waits
  // for it.
  Resp blocking = api.get(path(b, "/blocking"), me.access);
  ASSERT_EQ(blocking.data().size(), 1u);
  EXPECT_EQ(blocking.data()[0]["taskId"], a["id"]);

  // Deleting b for good removes its links both ways.
  api.del(path(b), me.access);
  ASSERT_EQ(api.del(path(b, "/permanent"), me.access).status, 200);
  EXPECT_TRUE(api.get(path(a, "/dependencies"), me.access).data().empty());
  EXPECT_TRUE(api.get(path(c, "/blocking"), me.access).data().empty());
  // The same link was refused as a cycle above. It is accepted now because the path from A to C
  // went through B.
  ASSERT_EQ(api.post(path(c, "/dependencies"), {{"dependsOnId", id_of(a)}}, me.access).status, 200);
  const std::string dep = api.get(path(c, "/dependencies"), me.access).data()[0]["id"];
  // A link is found only under the task that owns it. The delete that follows succeeds, which
  // shows that this one left the link in place.
  EXPECT_EQ(api.del(path(a, "/dependencies/" + dep), me.access).status, 404) << "wrong task";
  EXPECT_EQ(api.del(path(c, "/dependencies/" + dep), me.access).status, 200);
}

// Gives a task a subtask, a reminder and a history record, then deletes it for good and checks
// what becomes of each.
TEST_F(TasksTest, PermanentDeleteTakesRemindersAndHistory) {
  api.post("/test/clock", {{"now", "2030-01-01T09:00:00.000Z"}});
  me = guest(api);
  json t = new_task(api, me, {{"title", "t"}, {"startDate", "2030-01-01T09:20:00.000Z"}});
  json child = new_task(api, me, {{"title", "child"}, {"parentId", id_of(t)}});
  api.post(path(t, "/reminders"), {{"type", "at_start"}, {"offsetMinutes", 0}}, me.access);
  api.post(path(t, "/complete-instance"), {{"scheduledDate", "2030-01-01T09:20:00.000Z"}}, me.access);
  api.del(path(t), me.access);
  ASSERT_EQ(api.del(path(t, "/permanent"), me.access).status, 200);
  // The answer is 404 and not an empty list, because the task itself is no longer there.
  EXPECT_EQ(api.get(path(t, "/reminders"), me.access).status, 404);
  EXPECT_EQ(api.get(path(t, "/history"), me.access).status, 404);
  // The subtask lives on without its parent; the reminder never fires.
  Resp tasks = api.get("/api/v1/tasks", me.access);
  ASSERT_EQ(tasks.data().size(), 1u);
  EXPECT_TRUE(tasks.data()[0]["parentId"].is_null());
  // Passes 09:20, the time the reminder was due, so a reminder left behind would show up as a
  // notification.
  api.post("/test/clock", {{"now", "2030-01-01T09:25:00.000Z"}});
  EXPECT_TRUE(api.get("/api/v1/notifications", me.access).data()["notifications"].empty());
}

// Makes one record of each kind for the owner, then tries the routes that name them by id as a
// second guest. The answer must be 404, which does not reveal that the record exists.
TEST_F(TasksTest, AnotherUserGetsNotFoundEverywhere) {
  json t = new_task(api, me, {{"title", "private"}});
  json dep_target = new_task(api, me, {{"title", "first"}});
  const std::string list_id = api.post("/api/v1/task-lists", {{"name", "L"}}, me.access).data()["id"];
  const std::string reminder_id =
      api.post(path(t, "/reminders"), {{"type", "at_start"}, {"offsetMinutes", 0}}, me.access).data()["id"];
  const std::string dep_id =
      api.post(path(t, "/dependencies"), {{"dependsOnId", id_of(dep_target)}}, me.access).data()["id"];
  const std::string session_id = api.get("/api/v1/auth/sessions", me.access).data()["currentSessionId"];
  json trashed = new_task(api, me, {{"title", "trashed"}});
  api.del(path(trashed), me.access);

  Account intruder = guest(api);
  // The calls below capture by reference, so this token and the ids above must stay alive until
  // the loop has run.
  const std::string x = intruder.access;
  struct Case {
    std::string what;
    // Stored as a function so that each request is sent inside the loop, with its name at hand for
    // the message.
    std::function<Resp()> call;
  };
  const std::vector<Case> cases = {
      {"patch task", [&] { return api.patch(path(t), {{"title", "mine now"}}, x); }},
      {"trash task", [&] { return api.del(path(t), x); }},
      {"restore task", [&] { return api.post_empty(path(trashed, "/restore"), x); }},
      {"delete for good", [&] { return api.del(path(trashed, "/permanent"), x); }},
      {"instances", [&] { return api.get(path(t, "/instances"), x); }},
      {"history", [&] { return api.get(path(t, "/history"), x); }},
      {"complete instance", [&] { return api.post(path(t, "/complete-instance"), {{"scheduledDate", "2030-01-01T00:00:00Z"}}, x); }},
      {"skip instance", [&] { return api.post(path(t, "/skip-instance"), {{"scheduledDate", "2030-01-01T00:00:00Z"}}, x); }},
      {"list reminders", [&] { return api.get(path(t, "/reminders"), x); }},
      {"add reminder", [&] { return api.post(path(t, "/reminders"), {{"type", "at_start"}, {"offsetMinutes", 0}}, x); }},
      {"delete reminder", [&] { return api.del(path(t, "/reminders/" + reminder_id), x); }},
      {"list dependencies", [&] { return api.get(path(t, "/dependencies"), x); }},
      {"add dependency", [&] { return api.post(path(t, "/dependencies"), {{"dependsOnId", id_of(dep_target)}}, x); }},
      {"delete dependency", [&] { return api.del(path(t, "/dependencies/" + dep_id), x); }},
      {"blocking", [&] { return api.get(path(dep_target, "/blocking"), x); }},
      {"rename list", [&] { return api.patch("/api/v1/task-lists/" + list_id, {{"name", "x"}}, x); }},
      {"delete list", [&] { return api.del("/api/v1/task-lists/" + list_id, x); }},
      {"end session", [&] { return api.del("/api/v1/auth/sessions/" + session_id, x); }},
  };
  for (const auto& c : cases) {
    Resp r = c.call();
    EXPECT_EQ(r.status, 404) << c.what << ": " << r.raw;
  }
  // Nothing changed for the owner.
  Resp mine = api.get("/api/v1/tasks", me.access);
  // The two live tasks are still live, and the first keeps its title although the second guest
  // tried to change it.
  ASSERT_EQ(mine.data().size(), 2u);
  EXPECT_EQ(mine.data()[0]["title"], "private");
  EXPECT_EQ(api.get(path(t, "/reminders"), me.access).data().size(), 1u);
  EXPECT_EQ(api.get(path(t, "/dependencies"), me.access).data().size(), 1u);
  EXPECT_EQ(api.get("/api/v1/task-lists", me.access).data().size(), 1u);
  EXPECT_EQ(api.get("/api/v1/tasks/trash", me.access).data().size(), 1u);
  // The owner's token still works, so the attempt to end the session had no effect.
  EXPECT_EQ(api.get("/api/v1/users/me", me.access).status, 200);
  EXPECT_TRUE(api.get("/api/v1/tasks", x).data().empty());
  EXPECT_TRUE(api.get("/api/v1/tasks/trash", x).data().empty());
}

// A create sent again with the same Idempotency-Key is applied once and
// answered with the first answer, per user; other keys and users are apart.
TEST_F(TasksTest, KeyedCreatesAreAppliedOnce) {
  // Builds the request by hand because the methods of Api have no parameter for extra headers.
  auto keyed = [&](const std::string& p, const json& body, const std::string& key, const Account& who) {
    httplib::Headers h = Api::headers(who.access);
    h.emplace("Idempotency-Key", key);
    return Api::wrap(api.client().Post(p, h, body.dump(), "application/json"));
  };
  json parent = new_task(api, me, {{"title", "parent"}});
  struct Case {
    std::string path;
    json body;
  };
  const std::vector<Case> cases = {
      {"/api/v1/tasks", {{"title", "once"}}},
      {"/api/v1/tasks", {{"title", "sub"}, {"parentId", id_of(parent)}}},
      {"/api/v1/task-lists", {{"name", "清单"}}},
      {path(parent, "/reminders"), {{"type", "before_start"}, {"offsetMinutes", 15}}},
  };
  // Each case gets its own key and is sent three times: twice with that key, which must create one
  // record, and once with another key, which must create a second.
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string key = "k-" + std::to_string(i);
    Resp first = keyed(cases[i].path, cases[i].body, key, me);
    ASSERT_EQ(first.status, 200) << first.raw;
    Resp again = keyed(cases[i].path, cases[i].body, key, me);
    ASSERT_EQ(again.status, 200) << again.raw;
    // The whole body is compared, so the repeat has to return the first record, id included, and
    // not merely a similar one.
    EXPECT_EQ(again.body, first.body) << cases[i].path;
    Resp fresh = keyed(cases[i].path, cases[i].body, key + "-other", me);
    EXPECT_NE(fresh.data()["id"], first.data()["id"]) << cases[i].path;
  }
  // parent, once, sub, and the two more made with other keys.
  EXPECT_EQ(api.get("/api/v1/tasks", me.access).data().size(), 5u);
  // Two lists and two reminders, one for each key used; the repeats added none.
  EXPECT_EQ(api.get("/api/v1/task-lists", me.access).data().size(), 2u);
  EXPECT_EQ(api.get(path(parent, "/reminders"), me.access).data().size(), 2u);

  // The same key from another user is that user's own.
  Account other = guest(api);
  // The first user has already used k-0 for the same body, yet this user gets a record of their
  // own.
  Resp theirs = keyed("/api/v1/tasks", {{"title", "once"}}, "k-0", other);
  ASSERT_EQ(theirs.status, 200);
  EXPECT_EQ(api.get("/api/v1/tasks", other.access).data().size(), 1u);
  // A key used for another route, a refused create, and a bad key.
  EXPECT_EQ(keyed("/api/v1/task-lists", {{"name", "x"}}, "k-0", me).status, 409);
  // A refused create does not use up its key: the next call repeats the key with a valid title and
  // succeeds.
  EXPECT_EQ(keyed("/api/v1/tasks", {{"title", ""}}, "k-bad", me).status, 400);
  EXPECT_EQ(keyed("/api/v1/tasks", {{"title", "now fine"}}, "k-bad", me).status, 200);
  EXPECT_EQ(keyed("/api/v1/tasks", {{"title", "x"}}, std::string(201, 'a'), me).status, 400);
}
