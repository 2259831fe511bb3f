/*
 * Exercises the task editor window against a fake app, from the height, address and log text it is
 * built from to its opening, replacement and closing. A command logs the request, closes an editor
 * that is already open and leaves the building to a queued task, so tests look at the app both
 * before and after run_all_tasks. The evidence is the fake's log, emitted events and build
 * requests. A second, hidden window labelled task-modal-prepared can take over a request and
 * become task-modal without a build, provided that it answers ready and still fits the screen.
 */
#include "native/task_modal_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>
#include <utility>

#include "fakes/fake_platform.h"
#include "native/commands.h"

namespace {

using fakes::FakeApp;
using native::TaskModalArgs;
using platform::Json;
using platform::Monitor;
using ::testing::ElementsAre;

TEST(TaskModalHeight, FromThePrimaryMonitor) {
  struct Case {
    std::optional<Monitor> monitor;
    double height;
  };
  // The height is 85% of the monitor's logical height, held between 520 and 1100. 2160 at scale
  // 1.5 is 1440 logical, and 85% of that is 1224, so it is cut to 1100; 600 gives 510 and is
  // raised to 520. Without a monitor, or with a zero scale or zero height, the result is the fixed
  // 650, which also avoids a division by zero.
  const Case cases[] = {
      {Monitor{1920, 1080, 1.0}, 918},  {Monitor{3840, 2160, 1.5}, 1100}, {Monitor{3840, 2160, 2.0}, 918},
      {Monitor{1366, 768, 1.0}, 652.8}, {Monitor{800, 600, 1.0}, 520},    {std::nullopt, 650},
      {Monitor{1920, 1080, 0.0}, 650},  {Monitor{1920, 0, 1.0}, 650},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(native::task_modal_height(c.monitor), c.height)
        << (c.monitor ? std::to_string(c.monitor->height) + "/" + std::to_string(c.monitor->scale_factor) : "none");
  }
}

TEST(TaskModalAddress, QueryKeysInOrderAndAsGiven) {
  struct Case {
    TaskModalArgs args;
    std::string url;
  };
  // Empty braces leave a field unset and its key is left out, while an empty string is a value and
  // still writes "taskId=". The mode is passed on unchecked, as "peek" shows. Colons stay
  // readable, a space becomes %20 rather than "+", and other text is escaped byte by byte in
  // UTF-8, so each of the two Chinese characters takes three escapes.
  const Case cases[] = {
      {{"edit", "t-1", {}, {}}, "index.html#/task-modal?mode=edit&taskId=t-1"},
      {{"create", {}, "2024-05-01T09:00:00.000Z", {}},
       "index.html#/task-modal?mode=create&defaultDue=2024-05-01T09:00:00.000Z"},
      {{"create", {}, {}, "list-2"}, "index.html#/task-modal?mode=create&defaultListId=list-2"},
      {{"edit", "7", "d", "l"}, "index.html#/task-modal?mode=edit&taskId=7&defaultDue=d&defaultListId=l"},
      {{"edit", "", {}, {}}, "index.html#/task-modal?mode=edit&taskId="},
      {{"peek", {}, {}, {}}, "index.html#/task-modal?mode=peek"},
      {{"create", {}, {}, {}}, "index.html#/task-modal?mode=create"},
      // Values cannot add keys, end the query or lose a "+".
      {{"edit", "a&mode=create#x", {}, {}}, "index.html#/task-modal?mode=edit&taskId=a%26mode%3Dcreate%23x"},
      {{"create", {}, "2025-03-05T09:00:00+08:00", {}},
       "index.html#/task-modal?mode=create&defaultDue=2025-03-05T09:00:00%2B08:00"},
      {{"edit", "任务 1", {}, {}}, "index.html#/task-modal?mode=edit&taskId=%E4%BB%BB%E5%8A%A1%201"},
  };
  for (const auto& c : cases) EXPECT_EQ(native::task_modal_url(c.args), c.url);
}

TEST(TaskModalDebugId, WritesNoneOrTheQuotedEscapedId) {
  struct Case {
    std::optional<std::string> id;
    std::string debug;
  };
  const Case cases[] = {
      {std::nullopt, "None"},
      {"", R"(Some(""))"},
      {"abc-1", R"(Some("abc-1"))"},
      {"a\"b\\c", R"(Some("a\"b\\c"))"},
      {"l1\nl2\r\t", R"(Some("l1\nl2\r\t"))"},
      {std::string("a\0b", 3), R"(Some("a\0b"))"},
      {"\x01\x1b\x7f", R"(Some("\u{1}\u{1b}\u{7f}"))"},
      {"\xC2\x85", R"(Some("\u{85}"))"},
      {"任务#3 'x'", R"(Some("任务#3 'x'"))"},
  };
  for (const auto& c : cases) EXPECT_EQ(native::debug_task_id(c.id), c.debug);
}

// What every editor window is built with, on a 1080-pixel monitor.
void expect_editor_window(const platform::WindowConfig& c) {
  EXPECT_EQ(c.title, "Quillet - 任务");
  EXPECT_EQ(c.width, 600);
  // 918 is 85% of 1080, so this helper fits windows built while the fake still has its default
  // monitor. Visibility and focus are left to the callers, because the prepared editor differs in
  // exactly those.
  EXPECT_DOUBLE_EQ(c.height, 918);
  EXPECT_EQ(c.min_size, std::make_pair(480.0, 400.0));
  EXPECT_FALSE(c.max_size);
  EXPECT_FALSE(c.position);
  EXPECT_FALSE(c.center);
  EXPECT_FALSE(c.skip_taskbar);
  EXPECT_TRUE(c.resizable);
  EXPECT_TRUE(c.decorations);
  EXPECT_FALSE(c.always_on_top);
}

class TaskModal : public ::testing::Test {
 protected:
  // GoogleTest constructs a new fixture for each test, so windows, log and queued tasks do not
  // carry over.
  FakeApp app_;
};

TEST_F(TaskModal, EditWithATaskId) {
  native::create_task_modal_window(app_, {"edit", "t-9", {}, {}});
  // The request is logged by the command itself, before any build task has run.
  EXPECT_THAT(app_.log(), ElementsAre("INFO create_task_modal_window mode=edit task_id=Some(\"t-9\")"));
  EXPECT_FALSE(app_.window("task-modal")) << "built later, on its own task";
  app_.run_all_tasks();

  auto editor = app_.window("task-modal");
  ASSERT_TRUE(editor);
  const auto& c = editor->config();
  EXPECT_EQ(c.url, "index.html#/task-modal?mode=edit&taskId=t-9");
  expect_editor_window(c);
  EXPECT_TRUE(c.visible);
  EXPECT_TRUE(c.focus);
  EXPECT_THAT(app_.log(), ElementsAre("INFO create_task_modal_window mode=edit task_id=Some(\"t-9\")",
                                      "INFO task-modal window built successfully mode=edit"));
}

TEST_F(TaskModal, CreateWithADefaultDueDateAndNoMonitor) {
  // Set before the command, because the request handed to the build already carries its height as
  // a number.
  app_.set_primary_monitor(std::nullopt);
  native::create_task_modal_window(app_, {"create", {}, "2024-06-01T10:00:00.000Z", {}});
  app_.run_all_tasks();
  const auto& c = app_.window("task-modal")->config();
  EXPECT_EQ(c.url, "index.html#/task-modal?mode=create&defaultDue=2024-06-01T10:00:00.000Z");
  EXPECT_DOUBLE_EQ(c.height, 650);
  EXPECT_EQ(app_.log().front(), "INFO create_task_modal_window mode=create task_id=None");
}

TEST_F(TaskModal, EveryCloseRequestBroadcastsClosed) {
  native::create_task_modal_window(app_, {"create", {}, {}, {}});
  app_.run_all_tasks();
  auto editor = app_.window("task-modal");
  // Focus and move events must not be taken for a close: the editor is still open after both, and
  // the event list has to stay empty.
  editor->fire(platform::WindowEvent{platform::WindowEvent::Kind::Focused, 0, 0, 0, 0, true});
  editor->fire(platform::WindowEvent{platform::WindowEvent::Kind::Moved});
  EXPECT_TRUE(app_.emitted().empty());
  editor->close();  // the title bar's close button
  EXPECT_FALSE(app_.window("task-modal"));
  EXPECT_THAT(app_.emitted(), ElementsAre(FakeApp::Emitted{"", "task-modal:closed", nullptr}));
}

TEST_F(TaskModal, ReplacesAnOpenEditor) {
  native::create_task_modal_window(app_, {"create", {}, {}, {}});
  app_.run_all_tasks();
  native::create_task_modal_window(app_, {"edit", "42", {}, {}});
  // Checked before the tasks run: the command itself closes the old editor and the closed event
  // goes out at once, while the new window is still waiting to be built.
  EXPECT_THAT(app_.emitted(), ElementsAre(FakeApp::Emitted{"", "task-modal:closed", nullptr}));
  app_.run_all_tasks();
  ASSERT_EQ(app_.window_labels(), std::vector<std::string>{"task-modal"});
  EXPECT_EQ(app_.window("task-modal")->config().url, "index.html#/task-modal?mode=edit&taskId=42");
  EXPECT_THAT(app_.log(), ElementsAre("INFO create_task_modal_window mode=create task_id=None",
                                      "INFO task-modal window built successfully mode=create",
                                      "INFO create_task_modal_window mode=edit task_id=Some(\"42\")",
                                      "INFO task-modal already exists, closing old one",
                                      "INFO task-modal window built successfully mode=edit"));
}

TEST_F(TaskModal, TheReplacementWaitsUntilTheOldEditorHasGone) {
  native::create_task_modal_window(app_, {"create", {}, {}, {}});
  app_.run_all_tasks();
  app_.defer_closes(true);  // the old window goes later, as on the UI thread
  native::create_task_modal_window(app_, {"edit", "42", {}, {}});
  ASSERT_TRUE(app_.window("task-modal"));

  // The baseline is read after the assertion above, so that the test's own lookup is not mistaken
  // for one made by the build.
  const auto lookups = app_.lookups("task-modal");
  // The build waits for the old window to go, so it needs a thread of its own; run here, it would
  // hold up the finish_closes call that it is waiting for. The loop below also ends when a second
  // build request appears, so a build that skipped the wait fails the assertions instead of
  // leaving the test spinning.
  std::thread pool([this] { app_.run_all_tasks(); });
  // Let the build see the old window at least once, then let it go.
  while (app_.lookups("task-modal") == lookups && app_.build_requests().size() == 1) std::this_thread::yield();
  app_.finish_closes();
  // Join before reading the results, so that the build has finished and its last log line is
  // present.
  pool.join();

  ASSERT_EQ(app_.window_labels(), std::vector<std::string>{"task-modal"});
  EXPECT_EQ(app_.window("task-modal")->config().url, "index.html#/task-modal?mode=edit&taskId=42");
  EXPECT_EQ(app_.log().back(), "INFO task-modal window built successfully mode=edit");
}

TEST_F(TaskModal, AnOldEditorThatNeverGoesEndsInALoggedBuildFailure) {
  auto old = app_.add_window("task-modal");  // asked to close by the command, but it stays
  // Calls the build step directly with a waiting time of zero, so the test does not sit through a
  // real timeout. Once the wait is over the build is attempted anyway, and the app refuses a
  // second window with the same label.
  native::build_task_modal_window(app_, {"task-modal", "index.html#/task-modal?mode=create", 650, "create", old},
                                  std::chrono::milliseconds(0));
  EXPECT_THAT(old->operations(), ::testing::IsEmpty()) << "closed once, by the command";
  EXPECT_THAT(
      app_.log(),
      ElementsAre("ERROR create_task_modal_window build failed: a window with label `task-modal` already exists"));
}

TEST_F(TaskModal, TwoRequestsBeforeTheBuildOpenOnlyTheNewest) {
  native::create_task_modal_window(app_, {"edit", "1", {}, {}});
  native::create_task_modal_window(app_, {"edit", "2", {}, {}});
  // The second request replaces the first one's data and shares its queued task. Two tasks would
  // open editor 1 just to close it again and send a closed event for an editor the user never
  // asked to leave.
  EXPECT_EQ(app_.pending_tasks(), 1u);
  app_.run_all_tasks();
  ASSERT_EQ(app_.build_requests().size(), 1u);
  EXPECT_EQ(app_.window("task-modal")->config().url, "index.html#/task-modal?mode=edit&taskId=2");
  EXPECT_TRUE(app_.emitted().empty());
  EXPECT_THAT(app_.log(), ElementsAre("INFO create_task_modal_window mode=edit task_id=Some(\"1\")",
                                      "INFO create_task_modal_window mode=edit task_id=Some(\"2\")",
                                      "INFO task-modal window built successfully mode=edit"));

  // The build task has ended: the next request starts a new one.
  native::create_task_modal_window(app_, {"create", {}, {}, {}});
  EXPECT_EQ(app_.pending_tasks(), 1u);
  app_.run_all_tasks();
  EXPECT_EQ(app_.window("task-modal")->config().url, "index.html#/task-modal?mode=create");
}

// A request whose command runs while the editor of an earlier request is
// being built: the command finds no editor yet.
class RequestDuringBuild : public FakeApp {
 public:
  std::optional<TaskModalArgs> during_build;
  platform::Result<platform::WindowPtr> build_window(const platform::WindowConfig& config) override {
    // The exchange empties during_build before the command runs, so the hook fires once; otherwise
    // the build for the second request would issue it again without end. The command comes before
    // the base call, when no task-modal window exists that it could close.
    if (auto args = std::exchange(during_build, std::nullopt)) native::create_task_modal_window(*this, *args);
    return FakeApp::build_window(config);
  }
};

TEST(TaskModalRace, ARequestDuringTheBuildReplacesTheEditorItOpens) {
  RequestDuringBuild app;
  app.during_build = TaskModalArgs{"edit", "2", {}, {}};
  native::create_task_modal_window(app, {"edit", "1", {}, {}});
  // One run covers both requests: the build of editor 1 triggers request 2, editor 1 opens, then
  // it is found to be outdated, closed with one closed event and replaced by editor 2. The log
  // below shows that order.
  app.run_all_tasks();
  ASSERT_EQ(app.window_labels(), std::vector<std::string>{"task-modal"});
  EXPECT_EQ(app.window("task-modal")->config().url, "index.html#/task-modal?mode=edit&taskId=2");
  EXPECT_THAT(app.emitted(), ElementsAre(FakeApp::Emitted{"", "task-modal:closed", nullptr}));
  EXPECT_THAT(app.log(), ElementsAre("INFO create_task_modal_window mode=edit task_id=Some(\"1\")",
                                     "INFO create_task_modal_window mode=edit task_id=Some(\"2\")",
                                     "INFO task-modal window built successfully mode=edit",
                                     "INFO task-modal already exists, closing old one",
                                     "INFO task-modal window built successfully mode=edit"));
}

TEST(TaskModalRace, ARequestWhoseTaskNeverRanDoesNotBlockTheNext) {
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    FakeApp app;  // likely at the same address both times
    // The app is destroyed with its task still queued. If a mark saying "build pending" outlived
    // it, the second round could find that mark at the same address and queue no task, giving 0
    // instead of 1.
    native::create_task_modal_window(app, {"create", {}, {}, {}});
    EXPECT_EQ(app.pending_tasks(), 1u);
  }
}

TEST_F(TaskModal, BuildFailureIsLoggedWithoutRetry) {
  app_.fail_builds("no display");
  native::create_task_modal_window(app_, {"create", {}, {}, {}});
  app_.run_all_tasks();
  EXPECT_FALSE(app_.window("task-modal"));
  // One build request means that the failed build was not attempted again.
  EXPECT_EQ(app_.build_requests().size(), 1u);
  EXPECT_EQ(app_.log().back(), "ERROR create_task_modal_window build failed: no display");
}

// The prepared editor: built hidden, handed the next request, then prepared
// again after that editor has closed.
class PreparedEditor : public TaskModal {
 protected:
  // Adds main if it is missing, since nothing is prepared without it, then sets how the hidden
  // window answers scripts. That answer decides whether a request is handed over (true) or built
  // separately (false). The lambda copies `ready` because it runs after this function has
  // returned. The result is null when no editor was prepared.
  std::shared_ptr<fakes::FakeWindow> prepare(bool ready = true) {
    if (!app_.window("main")) app_.add_window("main");
    native::prepare_editor(app_);
    auto prepared = app_.window("task-modal-prepared");
    if (prepared) {
      prepared->answer_scripts([ready](const std::string&) { return platform::Result<Json>(Json(ready)); });
    }
    return prepared;
  }
  Json command(const std::string& name) {
    auto call = fakes::FakeInvocation::make(name);
    native::dispatch_command(app_, call);
    // A command that never resolves yields "unanswered", which keeps it apart from one that
    // resolves with null, as closing does.
    return call->resolved().value_or(Json("unanswered"));
  }
};

TEST_F(PreparedEditor, IsBuiltHiddenOnceOnTheEditorRoute) {
  auto prepared = prepare();
  ASSERT_TRUE(prepared);
  const auto& c = prepared->config();
  EXPECT_EQ(c.url, "index.html#/task-modal?prepared=1");
  expect_editor_window(c);
  EXPECT_FALSE(c.visible);
  EXPECT_FALSE(c.focus);
  EXPECT_TRUE(c.background);
  EXPECT_TRUE(c.draw_while_hidden);
  EXPECT_FALSE(c.accelerated);
  native::prepare_editor(app_);
  EXPECT_EQ(app_.build_requests().size(), 1u) << "one prepared editor at a time";
  // Preparing leaves no trace in the log, unlike opening an editor for a request.
  EXPECT_TRUE(app_.log().empty());
}

TEST_F(PreparedEditor, NoneWithoutTheMainWindowOrWhileAnEditorIsOpen) {
  // First without main, then with main but with an editor already open; each condition alone is
  // enough to stop the preparation.
  native::prepare_editor(app_);
  EXPECT_TRUE(app_.build_requests().empty());
  app_.add_window("main");
  app_.add_window("task-modal");
  native::prepare_editor(app_);
  EXPECT_TRUE(app_.build_requests().empty());
}

TEST_F(PreparedEditor, IsNoEditorForTheCommands) {
  auto prepared = prepare();
  // The commands look for the label task-modal, so the hidden window must stay invisible to them:
  // it is not reported, focused or closed. Closing with no editor open still resolves with null.
  EXPECT_EQ(command("check_task_modal_exists"), Json(false));
  EXPECT_EQ(command("focus_task_modal_window"), Json(false));
  EXPECT_EQ(command("close_task_modal_window"), Json(nullptr));
  EXPECT_EQ(app_.window("task-modal-prepared"), prepared);
  EXPECT_THAT(prepared->operations(), ::testing::IsEmpty());
  EXPECT_TRUE(app_.emitted().empty());
}

TEST_F(PreparedEditor, TakesTheRequestShowsAndIsPreparedAgainAfterTheClose) {
  auto prepared = prepare();
  native::create_task_modal_window(app_, {"edit", "t 1", {}, {}});
  EXPECT_EQ(app_.pending_tasks(), 0u) << "nothing to build";
  EXPECT_EQ(app_.build_requests().size(), 1u);
  // The same window object now answers to the editor's label, and the prepared label is free
  // again.
  EXPECT_EQ(app_.window("task-modal"), prepared);
  EXPECT_FALSE(app_.window("task-modal-prepared"));
  ASSERT_EQ(prepared->scripts().size(), 1u);
  EXPECT_THAT(prepared->scripts()[0],
              ::testing::HasSubstr("__quilletTakeEditor(\"#/task-modal?mode=edit&taskId=t%201\")"));
  // The order matters to the user: the page receives its route while the window is still hidden,
  // so the empty prepared page is not what appears first.
  EXPECT_THAT(prepared->operations(), ElementsAre("run_script", "show", "set_focus"));
  EXPECT_THAT(app_.log(), ElementsAre("INFO create_task_modal_window mode=edit task_id=Some(\"t 1\")",
                                      "INFO task-modal window built successfully mode=edit (prepared)"));

  // It is the editor now, for every command.
  EXPECT_EQ(command("check_task_modal_exists"), Json(true));
  EXPECT_EQ(command("close_task_modal_window"), Json(nullptr));
  EXPECT_THAT(app_.emitted(), ElementsAre(FakeApp::Emitted{"", "task-modal:closed", nullptr}));
  EXPECT_FALSE(app_.window("task-modal"));

  // Another is prepared a little after the close.
  EXPECT_FALSE(app_.window("task-modal-prepared"));
  // The next preparation hangs on a timer rather than on the close itself, which is why the lookup
  // above still finds none.
  ASSERT_TRUE(app_.run_next_timer());
  auto next = app_.window("task-modal-prepared");
  ASSERT_TRUE(next);
  // `prepared` still holds the closed window, so the new one cannot reuse its address and the
  // comparison is reliable.
  EXPECT_NE(next, prepared);
}

TEST_F(PreparedEditor, NotReadyYetTheEditorIsBuiltAndItWaitsOn) {
  auto prepared = prepare(/*ready=*/false);
  native::create_task_modal_window(app_, {"create", {}, "2024-06-01T10:00:00.000Z", {}});
  EXPECT_EQ(app_.window("task-modal-prepared"), prepared);
  // The script was tried and answered false, so the window was neither shown nor focused. It keeps
  // its prepared label for a later request.
  EXPECT_THAT(prepared->operations(), ElementsAre("run_script"));
  app_.run_all_tasks();
  auto editor = app_.window("task-modal");
  ASSERT_TRUE(editor);
  EXPECT_NE(editor, prepared);
  EXPECT_EQ(editor->config().url, "index.html#/task-modal?mode=create&defaultDue=2024-06-01T10:00:00.000Z");
  EXPECT_TRUE(editor->config().visible);
  EXPECT_EQ(app_.log().back(), "INFO task-modal window built successfully mode=create");

  // Closing the prepared one tells nobody; closing the editor does.
  prepared->close();
  EXPECT_TRUE(app_.emitted().empty());
  editor->close();
  EXPECT_THAT(app_.emitted(), ElementsAre(FakeApp::Emitted{"", "task-modal:closed", nullptr}));
}

TEST_F(PreparedEditor, AnOpenEditorIsReplacedByABuildNotByThePreparedOne) {
  auto prepared = prepare();
  app_.add_window("task-modal");
  native::create_task_modal_window(app_, {"edit", "2", {}, {}});
  app_.run_all_tasks();
  EXPECT_EQ(app_.window("task-modal-prepared"), prepared);
  // With an editor open, the prepared window is not even asked whether it is ready; the request
  // goes through the close and build path.
  EXPECT_TRUE(prepared->scripts().empty());
  ASSERT_TRUE(app_.window("task-modal"));
  EXPECT_EQ(app_.window("task-modal")->config().url, "index.html#/task-modal?mode=edit&taskId=2");

  // A build on its way opens, whatever is prepared meanwhile.
  native::create_task_modal_window(app_, {"edit", "3", {}, {}});
  // Request 3 has closed editor 2 and queued a build, so request 4 finds no open editor. The
  // queued build must still win: handing request 4 to the prepared window would let the task open
  // another editor beside it.
  native::create_task_modal_window(app_, {"edit", "4", {}, {}});
  EXPECT_TRUE(prepared->scripts().empty());
  app_.run_all_tasks();
  EXPECT_NE(app_.window("task-modal"), prepared);
  EXPECT_EQ(app_.window("task-modal")->config().url, "index.html#/task-modal?mode=edit&taskId=4");
}

TEST_F(PreparedEditor, OneMadeForAnotherScreenIsNotUsed) {
  auto prepared = prepare();
  app_.set_primary_monitor(Monitor{1366, 768, 1.0});
  native::create_task_modal_window(app_, {"create", {}, {}, {}});
  // The prepared window was built 918 high, but this screen calls for 768 * 0.85 = 652.8. The
  // command drops it at once instead of showing it at the wrong size, and no closed event is sent,
  // because no editor was open.
  EXPECT_FALSE(app_.window("task-modal-prepared"));
  EXPECT_TRUE(prepared->scripts().empty());
  app_.run_all_tasks();
  EXPECT_DOUBLE_EQ(app_.window("task-modal")->config().height, 652.8);
  EXPECT_TRUE(app_.emitted().empty());
}

}  // namespace
