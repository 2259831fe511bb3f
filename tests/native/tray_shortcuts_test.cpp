/*
 * Checks how the tray icon, its menu and the global shortcuts act on the window labelled main.
 * Each case starts with a new fake app, puts main into one of three states with prepare, calls a
 * handler and compares the recorded window operations, emitted events and final visibility. Most
 * actions reveal main first and then send an event; when main is gone they do nothing. Failures
 * take different routes: tray creation returns its error to the caller, while shortcut failures go
 * to stderr and registration still reports success.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "fakes/fake_platform.h"
#include "native/shortcuts.h"
#include "native/tray.h"

namespace {

using fakes::FakeApp;
using platform::Shortcut;
using platform::ShortcutState;
using platform::TrayClickEvent;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The three states of `main` the handlers meet.
enum class Main { Visible, Hidden, Gone };

// Used in trace messages, so that a failing table row tells which state of main it ran with.
std::string name(Main m) { return m == Main::Visible ? "visible" : m == Main::Hidden ? "hidden" : "gone"; }

// An app whose `main` is in state `m`; returns the window (kept even when gone).
std::shared_ptr<fakes::FakeWindow> prepare(FakeApp& app, Main m) {
  // The caller's shared pointer keeps the window readable after close has removed it from the app,
  // so a test can still show that a handler left it alone.
  auto main = app.add_window("main");
  if (m == Main::Hidden) main->set_visible(false);
  if (m == Main::Gone) main->close();
  // Drops whatever the setup recorded, so that the expected lists hold the handler's operations
  // alone.
  main->clear_operations();
  return main;
}

class CaptureStderr {
 public:
  // Redirects std::cerr into the buffer for as long as the object lives. Declare it before the
  // call under test; text written to stderr by other means, such as fprintf, is not caught.
  CaptureStderr() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  // Runs before buffer_ is destroyed, so std::cerr is never left pointing at a dead buffer, even
  // when an assertion ends the test early.
  ~CaptureStderr() { std::cerr.rdbuf(old_); }
  std::string text() const { return buffer_.str(); }

 private:
  // Must stay declared before old_: members are initialised in declaration order, and the
  // initialiser of old_ already uses this buffer.
  std::ostringstream buffer_;
  // Borrowed from std::cerr, not owned; it is kept just to be put back.
  std::streambuf* old_;
};

// ------------------------------------------------------------------ tray

TEST(Tray, CreatesTheIconWithItsMenu) {
  FakeApp app;
  // Four bytes for each pixel of a 32 by 32 image, 4096 in all, which is the size expected of the
  // tray's icon below. The fill value does not matter.
  app.mutable_context().window_icon_rgba.assign(32 * 32 * 4, 0x7f);
  ASSERT_TRUE(native::create_tray(app).ok());
  auto tray = app.tray();
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "岚笺 Quillet");
  std::vector<std::pair<std::string, std::string>> menu;
  // Reduces the items to id and text so that one matcher checks content and order together. The
  // entry with both strings empty has no action: handle_tray_menu ignores an empty id.
  for (const auto& item : tray->menu) menu.emplace_back(item.id, item.text);
  EXPECT_THAT(menu, ElementsAre(std::make_pair("show", "显示主应用"), std::make_pair("new_task", "新建任务"),
                                std::make_pair("pomodoro", "开始番茄钟"), std::make_pair("theme", "切换主题"),
                                std::make_pair("", ""), std::make_pair("quit", "退出")));
  EXPECT_EQ(tray->icon_rgba.size(), 4096u);
  EXPECT_EQ(tray->icon_size, 32);

  // The handlers are the tray's own.
  auto main = app.add_window("main");
  main->set_visible(false);
  // Calling the stored callbacks proves that create_tray connected them; main is added afterwards,
  // so they must look it up when they run.
  tray->on_click(TrayClickEvent{TrayClickEvent::Kind::Click, TrayClickEvent::Button::Left, true});
  EXPECT_TRUE(main->visible());
  tray->on_menu(app, "quit");
  EXPECT_EQ(app.exit_status(), 0);
}

TEST(Tray, NoIconImageWithoutAWindowIcon) {
  FakeApp app;
  ASSERT_TRUE(native::create_tray(app).ok());
  // A missing image is no error: the tray is still created, with empty icon data.
  EXPECT_TRUE(app.tray()->icon_rgba.empty());
}

TEST(Tray, CreationFailureIsReturned) {
  FakeApp app;
  app.fail_tray("no status notifier host");
  auto status = native::create_tray(app);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message, "no status notifier host");
}

// One menu choice and its expected effect. An unset `exit` means that the app was not asked to
// quit, which differs from a status of 0.
struct MenuCase {
  std::string id;
  Main main;
  std::vector<std::string> operations;
  std::vector<std::string> events;
  bool visible_after;
  std::optional<int> exit;
};

TEST(Tray, MenuItemsWithMainVisibleHiddenAndGone) {
  const std::vector<std::string> reveal = {"show", "set_focus"};
  // "theme" sends its event without revealing main, so a hidden window stays hidden, yet it still
  // needs main to exist. "quit" works without main. Ids are compared exactly: "Show" is unknown
  // and does nothing, like "settings".
  const MenuCase cases[] = {
      {"show", Main::Visible, reveal, {}, true, {}},
      {"show", Main::Hidden, reveal, {}, true, {}},
      {"show", Main::Gone, {}, {}, false, {}},
      {"new_task", Main::Visible, reveal, {"task:create"}, true, {}},
      {"new_task", Main::Hidden, reveal, {"task:create"}, true, {}},
      {"new_task", Main::Gone, {}, {}, false, {}},
      {"pomodoro", Main::Visible, reveal, {"pomodoro:start"}, true, {}},
      {"pomodoro", Main::Hidden, reveal, {"pomodoro:start"}, true, {}},
      {"pomodoro", Main::Gone, {}, {}, false, {}},
      {"theme", Main::Visible, {}, {"theme:toggle"}, true, {}},
      {"theme", Main::Hidden, {}, {"theme:toggle"}, false, {}},
      {"theme", Main::Gone, {}, {}, false, {}},
      {"quit", Main::Visible, {}, {}, true, 0},
      {"quit", Main::Gone, {}, {}, false, 0},
      {"Show", Main::Hidden, {}, {}, false, {}},
      {"", Main::Hidden, {}, {}, false, {}},
      {"settings", Main::Visible, {}, {}, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.id + "\" with main " + name(c.main));
    FakeApp app;
    auto main = prepare(app, c.main);
    // With another window open, the "gone" rows show that the handler depends on main itself and
    // not on the app having some window left.
    app.add_window("sticky-1");
    native::handle_tray_menu(app, c.id);
    EXPECT_EQ(main->operations(), c.operations);
    EXPECT_EQ(app.emitted_names(), c.events);
    for (const auto& e : app.emitted()) {
      // Events go out with an empty target and a null payload, whichever item was chosen.
      EXPECT_EQ(e.target, "");
      EXPECT_EQ(e.payload, nullptr);
    }
    EXPECT_EQ(main->visible(), c.visible_after);
    EXPECT_EQ(app.exit_status(), c.exit);
    EXPECT_THAT(app.log(), IsEmpty());
  }
}

TEST(Tray, MenuEventIsSentEvenWhenShowingAndFocusingFail) {
  FakeApp app;
  auto main = app.add_window("main");
  main->fail("show");
  main->fail("set_focus");
  native::handle_tray_menu(app, "new_task");
  // Operations are recorded even when they fail. A failed show does not stop the focus attempt,
  // and neither failure holds back the event, so the new task is still requested.
  EXPECT_THAT(main->operations(), ElementsAre("show", "set_focus"));
  EXPECT_THAT(app.emitted_names(), ElementsAre("task:create"));
}

TEST(Tray, OnlyALeftClickRevealsMain) {
  using K = TrayClickEvent::Kind;
  using B = TrayClickEvent::Button;
  struct Case {
    TrayClickEvent event;
    bool reveals;
  };
  // A left click counts for both values of the event's last flag. A double click does not count,
  // even with the left button, and neither do pointer movements over the icon.
  const Case cases[] = {
      {{K::Click, B::Left, true}, true},    {{K::Click, B::Left, false}, true},
      {{K::Click, B::Right, true}, false},  {{K::Click, B::Right, false}, false},
      {{K::Click, B::Middle, true}, false}, {{K::DoubleClick, B::Left, true}, false},
      {{K::Enter, B::Left, true}, false},   {{K::Move, B::Left, true}, false},
      {{K::Leave, B::Left, true}, false},
  };
  // Runs all nine events against each state of main, 27 combinations, each with its own app so
  // that no click affects the next.
  for (Main m : {Main::Visible, Main::Hidden, Main::Gone}) {
    for (const auto& c : cases) {
      SCOPED_TRACE("kind " + std::to_string(static_cast<int>(c.event.kind)) + " button " +
                   std::to_string(static_cast<int>(c.event.button)) + " main " + name(m));
      FakeApp app;
      auto main = prepare(app, m);
      native::handle_tray_click(app, c.event);
      // Even a click that normally reveals has no effect once main is gone.
      const bool acted = c.reveals && m != Main::Gone;
      const std::vector<std::string> expected =
          acted ? std::vector<std::string>{"show", "set_focus"} : std::vector<std::string>{};
      EXPECT_EQ(main->operations(), expected);
      EXPECT_THAT(app.emitted(), IsEmpty());
    }
  }
}

// ------------------------------------------------------------- shortcuts

Shortcut keys(bool ctrl, bool shift, bool alt, char key, bool super = false) {
  // Letters are given in upper case throughout, whether or not shift is set. `super` comes last
  // with a default because a single case below needs it.
  Shortcut s;
  s.ctrl = ctrl;
  s.shift = shift;
  s.alt = alt;
  s.super = super;
  s.key = key;
  return s;
}

const Shortcut kToggle = keys(true, true, false, 'T');
// Differs from kNewSticky by shift alone, so a handler that ignored extra modifiers would confuse
// the two.
const Shortcut kNewTask = keys(true, false, false, 'N');
const Shortcut kNewSticky = keys(true, true, false, 'N');

TEST(Shortcuts, RegistersTheThreeShortcutsInOrder) {
  FakeApp app;
  CaptureStderr err;
  EXPECT_TRUE(native::register_shortcuts(app).ok());
  EXPECT_EQ(err.text(), "");
  auto registered = app.shortcut_service()->registered();
  // Asserted, not merely expected, because the indexing below would run past the end of a shorter
  // list.
  ASSERT_EQ(registered.size(), 3u);
  EXPECT_TRUE(fakes::same_shortcut(registered[0], kToggle));
  EXPECT_TRUE(fakes::same_shortcut(registered[1], kNewTask));
  EXPECT_TRUE(fakes::same_shortcut(registered[2], kNewSticky));

  // The service was given handle_shortcut.
  auto main = app.add_window("main");
  // Calls the handler as the service would on a key press. Main was added after registration, so
  // the handler has to find it at the time of the press.
  app.shortcut_handler()(app, kNewTask, ShortcutState::Pressed);
  EXPECT_THAT(app.emitted_names(), ElementsAre("task:create"));
}

TEST(Shortcuts, RegistrationFailuresArePrintedAndTheOthersStillTried) {
  FakeApp app;
  // The service exists before registration so that its failures can be set.
  ASSERT_TRUE(app.add_shortcut_service(nullptr).ok());
  app.shortcut_service()->fail(kToggle, "already grabbed");
  app.shortcut_service()->fail(kNewTask, "already grabbed");
  app.shortcut_service()->fail(kNewSticky, "already grabbed");
  CaptureStderr err;
  EXPECT_TRUE(native::register_shortcuts(app).ok());
  // One line for each failure, in registration order: the first failure does not stop the other
  // two attempts.
  EXPECT_EQ(err.text(),
            "[shortcut] toggle register failed (non-fatal): already grabbed\n"
            "[shortcut] new_task register failed (non-fatal): already grabbed\n"
            "[shortcut] new_sticky register failed (non-fatal): already grabbed\n");
  EXPECT_THAT(app.log(), IsEmpty());
}

TEST(Shortcuts, OneFailedRegistration) {
  FakeApp app;
  ASSERT_TRUE(app.add_shortcut_service(nullptr).ok());
  app.shortcut_service()->fail(kNewTask, "taken by another program");
  CaptureStderr err;
  native::register_shortcuts(app);
  EXPECT_EQ(err.text(), "[shortcut] new_task register failed (non-fatal): taken by another program\n");
  // Three attempts less the refused one leaves two, so the shortcut after the failed one was
  // registered as well.
  EXPECT_EQ(app.shortcut_service()->registered().size(), 2u);
}

TEST(Shortcuts, ServiceFailureIsPrintedOnce) {
  FakeApp app;
  app.fail_shortcut_service("no X display");
  CaptureStderr err;
  EXPECT_TRUE(native::register_shortcuts(app).ok());
  // Without a service there is nothing to register with, so the three registrations are skipped
  // and add no lines of their own.
  EXPECT_EQ(err.text(), "[shortcut] plugin init failed (non-fatal): no X display\n");
  EXPECT_FALSE(app.shortcut_service());
}

struct ShortcutCase {
  const char* name;
  Shortcut shortcut;
  ShortcutState state;
  Main main;
  std::vector<std::string> operations;
  std::vector<std::string> events;
  bool visible_after;
};

TEST(Shortcuts, HandlerWithMainVisibleHiddenAndGone) {
  const auto P = ShortcutState::Pressed;
  const auto R = ShortcutState::Released;
  const std::vector<std::string> reveal = {"show", "set_focus"};
  // Only presses act; releases are ignored even for a known shortcut. The toggle asks for
  // visibility first and then hides or reveals, while the other two reveal without asking. With
  // main gone there is no query at all. Modifiers must match exactly: one extra, as in Ctrl+Alt+N,
  // or one missing, as in Ctrl+T, means no match.
  const ShortcutCase cases[] = {
      {"Ctrl+N", kNewTask, P, Main::Visible, reveal, {"task:create"}, true},
      {"Ctrl+N hidden", kNewTask, P, Main::Hidden, reveal, {"task:create"}, true},
      {"Ctrl+N gone", kNewTask, P, Main::Gone, {}, {}, false},
      {"Ctrl+N released", kNewTask, R, Main::Visible, {}, {}, true},
      {"Ctrl+Shift+T visible hides", kToggle, P, Main::Visible, {"is_visible", "hide"}, {}, false},
      {"Ctrl+Shift+T hidden shows", kToggle, P, Main::Hidden, {"is_visible", "show", "set_focus"}, {}, true},
      {"Ctrl+Shift+T gone", kToggle, P, Main::Gone, {}, {}, false},
      {"Ctrl+Shift+T released", kToggle, R, Main::Hidden, {}, {}, false},
      {"Ctrl+Shift+N", kNewSticky, P, Main::Visible, reveal, {"sticky:create"}, true},
      {"Ctrl+Shift+N hidden", kNewSticky, P, Main::Hidden, reveal, {"sticky:create"}, true},
      {"Ctrl+Shift+N gone", kNewSticky, P, Main::Gone, {}, {}, false},
      {"Ctrl+Shift+N released", kNewSticky, R, Main::Hidden, {}, {}, false},
      {"Ctrl+Alt+N", keys(true, false, true, 'N'), P, Main::Hidden, {}, {}, false},
      {"Ctrl+Shift+Alt+T", keys(true, true, true, 'T'), P, Main::Visible, {}, {}, true},
      {"Super+Ctrl+N", keys(true, false, false, 'N', true), P, Main::Hidden, {}, {}, false},
      {"Shift+N", keys(false, true, false, 'N'), P, Main::Hidden, {}, {}, false},
      {"Ctrl+T", keys(true, false, false, 'T'), P, Main::Hidden, {}, {}, false},
      {"Ctrl+M", keys(true, false, false, 'M'), P, Main::Hidden, {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " with main " + name(c.main));
    FakeApp app;
    auto main = prepare(app, c.main);
    native::handle_shortcut(app, c.shortcut, c.state);
    EXPECT_EQ(main->operations(), c.operations);
    EXPECT_EQ(app.emitted_names(), c.events);
    EXPECT_EQ(main->visible(), c.visible_after);
    EXPECT_THAT(app.log(), IsEmpty());
  }
}

TEST(Shortcuts, ToggleTwiceHidesThenShows) {
  FakeApp app;
  auto main = app.add_window("main");
  native::handle_shortcut(app, kToggle, ShortcutState::Pressed);
  // A real key stroke delivers a release after the press. If the release toggled too, main would
  // be shown again at once and the check below would fail.
  native::handle_shortcut(app, kToggle, ShortcutState::Released);
  EXPECT_FALSE(main->visible());
  native::handle_shortcut(app, kToggle, ShortcutState::Pressed);
  EXPECT_TRUE(main->visible());
  EXPECT_THAT(main->operations(), ElementsAre("is_visible", "hide", "is_visible", "show", "set_focus"));
}

TEST(Shortcuts, ToggleShowsWhenVisibilityCannotBeRead) {
  FakeApp app;
  auto main = app.add_window("main");
  // Main is in fact visible here, so a successful query would have hidden it. A failed query
  // counts as "not visible", and the window is shown rather than lost from view.
  main->fail("is_visible");
  native::handle_shortcut(app, kToggle, ShortcutState::Pressed);
  EXPECT_THAT(main->operations(), ElementsAre("is_visible", "show", "set_focus"));
}

TEST(Shortcuts, EventIsSentEvenWhenShowingFails) {
  FakeApp app;
  auto main = app.add_window("main");
  main->fail("show");
  native::handle_shortcut(app, kNewSticky, ShortcutState::Pressed);
  // As with the tray menu, the steps do not depend on each other: focus is still tried and the
  // event still sent after show has failed.
  EXPECT_THAT(main->operations(), ElementsAre("show", "set_focus"));
  EXPECT_THAT(app.emitted_names(), ElementsAre("sticky:create"));
}

}  // namespace
