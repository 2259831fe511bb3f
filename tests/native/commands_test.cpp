#include "native/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "native/sticky_window.h"

namespace {

using fakes::FakeApp;
using fakes::FakeInvocation;
using platform::Json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class Commands : public ::testing::Test {
 protected:
  void SetUp() override { main_ = app_.add_window("main"); }

  // Dispatches and runs whatever the command left on the task pool.
  std::shared_ptr<FakeInvocation> call(const std::string& name, Json args = Json::object(),
                                       const std::string& from = "main") {
    auto invocation = FakeInvocation::make(name, std::move(args), from);
    EXPECT_TRUE(native::dispatch_command(app_, invocation)) << name;
    app_.run_all_tasks();
    return invocation;
  }

  std::shared_ptr<fakes::FakeWindow> open_note(const std::string& task_id) {
    call("create_sticky_window", {{"taskId", task_id}});
    app_.clear_emitted();
    return app_.window("sticky-" + task_id);
  }

  FakeApp app_;
  std::shared_ptr<fakes::FakeWindow> main_;
};

TEST_F(Commands, UnknownNamesAreNotHandledAndLogNothing) {
  for (const char* name : {"unknown", "Log_Message", "CREATE_STICKY_WINDOW", "log_message ", "focus_main", ""}) {
    auto invocation = FakeInvocation::make(name, Json::object());
    EXPECT_FALSE(native::dispatch_command(app_, invocation)) << name;
    EXPECT_EQ(invocation->answers(), 0) << name;
  }
  EXPECT_EQ(app_.pending_tasks(), 0u);
  EXPECT_THAT(app_.log(), IsEmpty());
}

struct ArgCase {
  std::string command;
  Json args;
  std::string key;  // the key the rejection names
};

TEST_F(Commands, MissingOrMistypedArgumentsAreRejectedBeforeAnythingIsLoggedOrDone) {
  open_note("1");
  app_.add_window("task-modal");
  const std::size_t builds = app_.build_requests().size();
  main_->clear_operations();
  const std::string log_before = ::testing::PrintToString(app_.log());

  const ArgCase cases[] = {
      {"log_message", Json::object(), "level"},
      {"log_message", {{"level", "INFO"}}, "message"},
      {"log_message", {{"level", 3}, {"message", "x"}}, "level"},
      {"log_message", {{"level", nullptr}, {"message", "x"}}, "level"},
      {"send_notification", {{"title", "t"}}, "body"},
      {"send_notification", {{"title", true}, {"body", "b"}}, "title"},
      {"close_sticky_window", Json::object(), "taskId"},
      {"close_sticky_window", {{"taskId", 1}}, "taskId"},
      {"set_sticky_always_on_top", {{"taskId", "1"}}, "alwaysOnTop"},
      {"set_sticky_always_on_top", {{"taskId", "1"}, {"alwaysOnTop", "true"}}, "alwaysOnTop"},
      {"set_sticky_always_on_top", {{"taskId", "1"}, {"alwaysOnTop", nullptr}}, "alwaysOnTop"},
      {"create_sticky_window", Json::object(), "taskId"},
      {"create_sticky_window", {{"taskId", 2}}, "taskId"},
      {"create_sticky_window", {{"taskId", "2"}, {"x", "10"}}, "x"},
      {"create_sticky_window", {{"taskId", "2"}, {"x", 1}, {"y", false}}, "y"},
      {"create_sticky_window", {{"taskId", "2"}, {"width", Json::array()}}, "width"},
      {"create_sticky_window", {{"taskId", "2"}, {"height", Json::object()}}, "height"},
      {"create_task_modal_window", Json::object(), "mode"},
      {"create_task_modal_window", {{"mode", "edit"}, {"taskId", 7}}, "taskId"},
      {"create_task_modal_window", {{"mode", "create"}, {"defaultDueDate", false}}, "defaultDueDate"},
      {"create_task_modal_window", {{"mode", "create"}, {"defaultListId", Json::array()}}, "defaultListId"},
      {"create_task_modal_window", Json::array(), "mode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    auto invocation = call(c.command, c.args);
    EXPECT_EQ(invocation->answers(), 1);
    ASSERT_TRUE(invocation->rejected());
    EXPECT_THAT(*invocation->rejected(), HasSubstr("`" + c.key + "`"));
    EXPECT_THAT(*invocation->rejected(), HasSubstr(c.command));
  }
  EXPECT_EQ(::testing::PrintToString(app_.log()), log_before);
  EXPECT_THAT(app_.emitted(), IsEmpty());
  EXPECT_EQ(app_.build_requests().size(), builds);
  EXPECT_THAT(app_.window("sticky-1")->operations(), IsEmpty());
  EXPECT_THAT(app_.window("task-modal")->operations(), IsEmpty());
  EXPECT_THAT(app_.notifications(), IsEmpty());
}

TEST_F(Commands, NullOrAbsentOptionalArgumentsMeanNone) {
  auto sticky = call("create_sticky_window",
                     {{"taskId", "5"}, {"x", nullptr}, {"y", nullptr}, {"width", nullptr}, {"height", nullptr}});
  EXPECT_EQ(sticky->resolved(), Json(nullptr));
  ASSERT_TRUE(app_.window("sticky-5"));
  const auto& config = app_.window("sticky-5")->config();
  EXPECT_EQ(config.width, 280);
  EXPECT_EQ(config.height, 200);
  EXPECT_EQ(config.position, std::make_pair(80.0, 80.0));

  auto editor =
      call("create_task_modal_window", {{"mode", "create"}, {"taskId", nullptr}, {"defaultDueDate", nullptr}});
  EXPECT_EQ(editor->resolved(), Json(nullptr));
  ASSERT_TRUE(app_.window("task-modal"));
  EXPECT_EQ(app_.window("task-modal")->config().url, "index.html#/task-modal?mode=create");
  EXPECT_EQ(app_.log().back(), "INFO task-modal window built successfully mode=create");
}

// Counts the windows built when the call is answered.
class AnswerWatch : public FakeInvocation {
 public:
  AnswerWatch(FakeApp& app, Json args) : FakeInvocation("create_sticky_window", std::move(args)), app_(app) {}
  void resolve(Json value) override {
    builds_when_answered = app_.build_requests().size();
    FakeInvocation::resolve(std::move(value));
  }
  std::optional<std::size_t> builds_when_answered;

 private:
  FakeApp& app_;
};

TEST_F(Commands, StickyCreationAnswersBeforeTheNoteIsBuilt) {
  auto bad = FakeInvocation::make("create_sticky_window", Json{{"taskId", 2}});
  EXPECT_TRUE(native::dispatch_command(app_, bad));
  EXPECT_TRUE(bad->rejected());
  EXPECT_THAT(app_.log(), IsEmpty());

  auto good = std::make_shared<AnswerWatch>(app_, Json{{"taskId", "2"}});
  EXPECT_TRUE(native::dispatch_command(app_, good));
  EXPECT_EQ(good->resolved(), Json(nullptr));
  EXPECT_EQ(good->builds_when_answered, 0u);
  EXPECT_EQ(app_.pending_tasks(), 0u);
  EXPECT_TRUE(app_.window("sticky-2"));
}

TEST_F(Commands, LogMessageWritesThePageLevelAndMessageUnchanged) {
  EXPECT_EQ(call("log_message", {{"level", "debug"}, {"message", "from page"}})->resolved(), Json(nullptr));
  call("log_message", {{"level", ""}, {"message", "two\nlines"}});
  EXPECT_THAT(app_.log(), ElementsAre("debug from page", " two\nlines"));
}

TEST_F(Commands, HideMinimizeAndCloseActOnTheCallingWindow) {
  auto note = open_note("9");
  const auto log_start = app_.log().size();

  call("hide_window", Json::object(), "sticky-9");
  call("minimize_window", Json::object(), "sticky-9");
  call("close_window", Json::object(), "sticky-9");

  EXPECT_THAT(note->operations(), ElementsAre("hide", "minimize", "hide"));
  EXPECT_TRUE(app_.window("sticky-9")) << "close_window hides, it never closes";
  EXPECT_THAT(app_.emitted(), IsEmpty());
  EXPECT_THAT(main_->operations(), IsEmpty());
  auto log = app_.log();
  EXPECT_THAT(
      std::vector<std::string>(log.begin() + static_cast<long>(log_start), log.end()),
      ElementsAre("INFO hide_window called, label=sticky-9", "INFO minimize_window called, label=sticky-9",
                  "INFO close_window called, label=sticky-9", "INFO main window hidden, app keeps running in tray"));
}

TEST_F(Commands, CloseWindowLogsTheHiddenLineEvenWhenHidingFails) {
  main_->fail("hide");
  EXPECT_EQ(call("close_window")->resolved(), Json(nullptr));
  EXPECT_THAT(app_.log(), ElementsAre("INFO close_window called, label=main",
                                      "INFO main window hidden, app keeps running in tray"));
}

TEST_F(Commands, MaximizeWindowToggles) {
  struct Case {
    bool maximized;
    bool query_fails;
    std::vector<std::string> operations;
  };
  const Case cases[] = {
      {false, false, {"is_maximized", "maximize"}},
      {true, false, {"is_maximized", "unmaximize"}},
      {true, true, {"is_maximized", "maximize"}},
  };
  for (const auto& c : cases) {
    FakeApp app;
    auto main = app.add_window("main");
    main->set_maximized(c.maximized);
    if (c.query_fails) main->fail("is_maximized");
    auto invocation = FakeInvocation::make("maximize_window", Json::object());
    native::dispatch_command(app, invocation);
    EXPECT_EQ(invocation->resolved(), Json(nullptr));
    EXPECT_EQ(main->operations(), c.operations);
    EXPECT_THAT(app.log(), ElementsAre("INFO maximize_window called, label=main"));
  }
}

TEST_F(Commands, FocusMainWindow) {
  main_->fail("unminimize");
  main_->fail("show");
  EXPECT_EQ(call("focus_main_window")->resolved(), Json(nullptr));
  EXPECT_THAT(main_->operations(), ElementsAre("unminimize", "show", "set_focus"));
  EXPECT_THAT(app_.log(), ElementsAre("INFO focus_main_window called", "INFO main window focused"));
}

TEST_F(Commands, FocusMainWindowWithoutMain) {
  main_->close();
  EXPECT_EQ(call("focus_main_window")->resolved(), Json(nullptr));
  EXPECT_THAT(app_.log(), ElementsAre("INFO focus_main_window called", "WARN main window not found for focus"));
}

TEST_F(Commands, SendNotification) {
  EXPECT_EQ(call("send_notification", {{"title", "提醒"}, {"body", "line1\nline2"}})->resolved(), Json(nullptr));
  EXPECT_EQ(call("send_notification", {{"title", ""}, {"body", ""}})->resolved(), Json(nullptr));
  app_.fail_notify("no notification daemon");
  auto refused = call("send_notification", {{"title", "t"}, {"body", "b"}});
  EXPECT_EQ(refused->rejected(), "no notification daemon");

  EXPECT_THAT(app_.notifications(), ElementsAre(std::make_pair(std::string("提醒"), std::string("line1\nline2")),
                                                std::make_pair(std::string(), std::string())));
  EXPECT_THAT(app_.log(), ElementsAre("INFO send_notification title=提醒 body=line1\nline2",
                                      "INFO send_notification title= body=", "INFO send_notification title=t body=b"));
}

TEST_F(Commands, CloseStickyWindow) {
  open_note("3");
  const auto log_start = app_.log().size();
  EXPECT_EQ(call("close_sticky_window", {{"taskId", "3"}})->resolved(), Json(nullptr));
  EXPECT_FALSE(app_.window("sticky-3"));
  EXPECT_THAT(app_.emitted(), ElementsAre(FakeApp::Emitted{"", "sticky:closed", "3"}));

  EXPECT_EQ(call("close_sticky_window", {{"taskId", "3"}})->resolved(), Json(nullptr));
  EXPECT_EQ(app_.emitted().size(), 1u);
  auto log = app_.log();
  EXPECT_THAT(std::vector<std::string>(log.begin() + static_cast<long>(log_start), log.end()),
              ElementsAre("INFO close_sticky_window task_id=3", "INFO close_sticky_window task_id=3"));
}

TEST_F(Commands, SetStickyAlwaysOnTop) {
  auto note = open_note("4");
  EXPECT_EQ(call("set_sticky_always_on_top", {{"taskId", "4"}, {"alwaysOnTop", false}})->resolved(), Json(nullptr));
  EXPECT_FALSE(note->always_on_top());

  note->fail("set_always_on_top", "window is gone");
  EXPECT_EQ(call("set_sticky_always_on_top", {{"taskId", "4"}, {"alwaysOnTop", true}})->rejected(), "window is gone");

  EXPECT_EQ(call("set_sticky_always_on_top", {{"taskId", "none"}, {"alwaysOnTop", true}})->resolved(), Json(nullptr));
  EXPECT_THAT(note->operations(), ElementsAre("set_always_on_top:false", "set_always_on_top:true"));
  auto log = app_.log();
  EXPECT_THAT(std::vector<std::string>(log.end() - 3, log.end()),
              ElementsAre("INFO set_sticky_always_on_top task_id=4 always_on_top=false",
                          "INFO set_sticky_always_on_top task_id=4 always_on_top=true",
                          "INFO set_sticky_always_on_top task_id=none always_on_top=true"));
}

TEST_F(Commands, TaskModalCloseFocusAndCheck) {
  // No editor.
  EXPECT_EQ(call("check_task_modal_exists")->resolved(), Json(false));
  EXPECT_EQ(call("focus_task_modal_window")->resolved(), Json(false));
  EXPECT_EQ(call("close_task_modal_window")->resolved(), Json(nullptr));
  EXPECT_THAT(app_.emitted(), IsEmpty());
  EXPECT_THAT(app_.log(), ElementsAre("INFO focus_task_modal_window called", "INFO close_task_modal_window called"));

  // With an editor.
  call("create_task_modal_window", {{"mode", "create"}});
  auto editor = app_.window("task-modal");
  ASSERT_TRUE(editor);
  editor->fail("unminimize");
  EXPECT_EQ(call("check_task_modal_exists")->resolved(), Json(true));
  EXPECT_EQ(call("focus_task_modal_window")->resolved(), Json(true));
  EXPECT_THAT(editor->operations(), ElementsAre("unminimize", "show", "set_focus"));
  EXPECT_THAT(app_.emitted(), ElementsAre(FakeApp::Emitted{"", "task-modal:focus", nullptr}));

  EXPECT_EQ(call("close_task_modal_window")->resolved(), Json(nullptr));
  EXPECT_FALSE(app_.window("task-modal"));
  EXPECT_EQ(app_.emitted().back(), (FakeApp::Emitted{"", "task-modal:closed", nullptr}));
  EXPECT_EQ(app_.log().back(), "INFO close_task_modal_window called");
  EXPECT_EQ(call("check_task_modal_exists")->resolved(), Json(false));
}

TEST_F(Commands, FocusTaskModalIgnoresAFailedEmit) {
  app_.add_window("task-modal");
  app_.fail_emits("event loop gone");
  EXPECT_EQ(call("focus_task_modal_window")->resolved(), Json(true));
}

}  // namespace
