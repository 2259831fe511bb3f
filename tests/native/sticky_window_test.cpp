/*
 * Tests how sticky note windows are placed, opened, closed and handed over, all against a fake
 * platform with no real windows. A request goes through create_sticky_window, and the result is
 * read back from the fake app: the window by its label "sticky-" plus the task id, the build
 * requests, the log and the broadcast events. Delayed work waits in timers that a test steps
 * through by hand, so each test picks the moment between two steps that it wants to look at. The
 * later tests add a hidden spare window, labelled "sticky-spare", whose page is played by a
 * scripted answer. They check that the last request for a task wins, whichever way the hand-over
 * ends.
 */
#include "native/sticky_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "fakes/fake_platform.h"

namespace {

using fakes::FakeApp;
using native::StickyWindowArgs;
using platform::Json;
using platform::Monitor;
using platform::WindowEvent;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One row of the placement table. The args are filled in the order task id, x, y, width, height,
// and {} leaves a value not given.
struct PlacementCase {
  const char* name;
  StickyWindowArgs args;
  // Size in physical pixels plus the scale. With none, the expected places are those of a 1920
  // wide screen at scale 1.
  std::optional<Monitor> monitor;
  // How many notes are already open, which is also the zero-based grid slot of the new one.
  std::size_t open_notes;
  // Expected result in logical units, after defaults and range checks.
  double x, y, width, height;
};

// The rows fix the grid: it starts at 80,80 and steps by the note's size plus 16. At width 280 the
// columns are 80, 376, 672, 968 and 1264, and slot 5 wraps to row 80 + 200 + 16 = 296. At width
// 440 the step is 456, so 1760 / 456 leaves three columns. Height 250 puts the second row at 80 +
// 266 = 346. A screen too narrow for one note still gets one column, so slot 2 lands at 80 + 2 *
// 216 = 512.
TEST(StickyPlacement, GridTable) {
  const Monitor hd{1920, 1080, 1.0};
  // 2880 / 1.5 is 1920 logical pixels, so these rows must match those of the plain 1920 screen.
  const Monitor scaled{2880, 1620, 1.5};
  const std::optional<Monitor> none;
  // Position and size are judged apart. A position counts only when both coordinates are given and
  // in range, otherwise the grid decides. Width and height each fall back on their own to 280 and
  // 200.
  const PlacementCase cases[] = {
      {"1920/1 first", {"t"}, hd, 0, 80, 80, 280, 200},
      {"1920/1 second", {"t"}, hd, 1, 376, 80, 280, 200},
      {"1920/1 third", {"t"}, hd, 2, 672, 80, 280, 200},
      {"1920/1 fourth", {"t"}, hd, 3, 968, 80, 280, 200},
      {"1920/1 fifth", {"t"}, hd, 4, 1264, 80, 280, 200},
      {"1920/1 sixth wraps", {"t"}, hd, 5, 80, 296, 280, 200},
      {"2880/1.5 first", {"t"}, scaled, 0, 80, 80, 280, 200},
      {"2880/1.5 fifth", {"t"}, scaled, 4, 1264, 80, 280, 200},
      {"2880/1.5 sixth", {"t"}, scaled, 5, 80, 296, 280, 200},
      {"no monitor fifth", {"t"}, none, 4, 1264, 80, 280, 200},
      {"no monitor sixth", {"t"}, none, 5, 80, 296, 280, 200},
      {"unreadable scale", {"t"}, Monitor{1920, 1080, 0}, 5, 80, 296, 280, 200},
      {"width 440: three columns", {"t", {}, {}, 440, {}}, hd, 2, 992, 80, 440, 200},
      {"width 440: fourth wraps", {"t", {}, {}, 440, {}}, hd, 3, 80, 296, 440, 200},
      {"x without y", {"t", 500, {}, {}, {}}, hd, 1, 376, 80, 280, 200},
      {"y without x", {"t", {}, 500, {}, {}}, hd, 0, 80, 80, 280, 200},
      {"width without height", {"t", {}, {}, 300, {}}, hd, 0, 80, 80, 300, 200},
      {"height without width", {"t", {}, {}, {}, 250}, hd, 5, 80, 346, 280, 250},
      {"saved position kept", {"t", -120.5, 40, 320, 240}, hd, 3, -120.5, 40, 320, 240},
      {"screen narrower than a note", {"t"}, Monitor{400, 300, 1.0}, 2, 80, 512, 280, 200},
      // The page's numbers are range-checked: one out of range counts as not given.
      {"position far out of range", {"t", 1e300, -1e300, {}, {}}, hd, 1, 376, 80, 280, 200},
      {"one coordinate out of range", {"t", 100, 2e5, {}, {}}, hd, 0, 80, 80, 280, 200},
      {"infinite position", {"t", std::numeric_limits<double>::infinity(), 10, {}, {}}, hd, 0, 80, 80, 280, 200},
      {"size out of range", {"t", 10, 20, 1e308, -1e308}, hd, 0, 10, 20, 280, 200},
      {"size zero or negative", {"t", {}, {}, 0, -5}, hd, 1, 376, 80, 280, 200},
      {"the edge of the range kept", {"t", -100000, 100000, 100000, 1}, hd, 0, -100000, 100000, 100000, 1},
  };
  for (const auto& c : cases) {
    // Names the failing row, since the expectations below share the same lines for all rows.
    SCOPED_TRACE(c.name);
    auto g = native::place_sticky_window(c.args, c.monitor, c.open_notes);
    EXPECT_DOUBLE_EQ(g.x, c.x);
    EXPECT_DOUBLE_EQ(g.y, c.y);
    EXPECT_DOUBLE_EQ(g.width, c.width);
    EXPECT_DOUBLE_EQ(g.height, c.height);
  }
}

// Converting a double that an int cannot hold is undefined in C++, so the range has to be checked
// before the conversion. The first values show rounding to the nearest pixel, not cutting off:
// -120.6 becomes -121. The limit of 100000 itself is still accepted.
TEST(WindowGeometry, CheckedBeforeConversionToIntegers) {
  EXPECT_EQ(platform::window_pixels(120.4), 120);
  EXPECT_EQ(platform::window_pixels(-120.6), -121);
  EXPECT_EQ(platform::window_pixels(100000), 100000);
  // NaN needs its own place in the list because every ordered comparison with it is false, so a
  // check written as "greater than the limit" would let it pass. 3e9 is finite but beyond a 32-bit
  // int.
  for (double bad : {100000.5, -1e300, 1e300, std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN(), 3e9}) {
    EXPECT_FALSE(platform::window_pixels(bad)) << bad;
  }
  platform::WindowConfig config;
  config.label = "sticky-x";
  // A config with no position or limits set passes, so optional values are checked only when
  // present.
  EXPECT_TRUE(platform::check_window_geometry(config));
  config.position = {1e300, 0};
  auto refused = platform::check_window_geometry(config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "window position out of range: sticky-x");
  // The bad position is cleared first, so the refusal below can come only from max_size.
  config.position.reset();
  // Only the second number of the pair is bad, which shows that both are looked at.
  config.max_size = {600, std::numeric_limits<double>::quiet_NaN()};
  EXPECT_FALSE(platform::check_window_geometry(config));
}

// The usable width is the logical width less 160: 3840 / 2.0 - 160 = 1760 and 2560 / 1.0 - 160 =
// 2400. Leaving out the division by the scale would give scaled screens too many columns.
TEST(StickyPlacement, UsableWidth) {
  EXPECT_DOUBLE_EQ(native::sticky_usable_width(Monitor{1920, 1080, 1.0}), 1760);
  EXPECT_DOUBLE_EQ(native::sticky_usable_width(Monitor{2880, 1620, 1.5}), 1760);
  EXPECT_DOUBLE_EQ(native::sticky_usable_width(Monitor{3840, 2160, 2.0}), 1760);
  EXPECT_DOUBLE_EQ(native::sticky_usable_width(std::nullopt), 1760);
  EXPECT_DOUBLE_EQ(native::sticky_usable_width(Monitor{2560, 1440, 1.0}), 2400);
}

class StickyWindows : public ::testing::Test {
 protected:
  // Takes the args by value so the task id can be filled in. An id already set in them is
  // overwritten.
  void create(const std::string& task_id, StickyWindowArgs args = {}) {
    args.task_id = task_id;
    native::create_sticky_window(app_, args);
  }

  FakeApp app_;
};

TEST_F(StickyWindows, BuildsTheNoteWithItsSettingsAndLogs) {
  app_.add_window("main");
  create("abc-1");
  // The other checks rely on this: the window can be looked up as soon as the call returns, with
  // no task run in between.
  EXPECT_EQ(app_.pending_tasks(), 0u) << "built at once, without a hop";

  auto note = app_.window("sticky-abc-1");
  ASSERT_TRUE(note);
  const auto& c = note->config();
  EXPECT_EQ(c.url, "index.html#/sticky?taskId=abc-1");
  EXPECT_EQ(c.title, "Quillet Sticky");
  EXPECT_EQ(c.width, 280);
  EXPECT_EQ(c.height, 200);
  // The limits surround the default size of 280 by 200, so a new note can be made both smaller and
  // larger.
  EXPECT_EQ(c.min_size, std::make_pair(200.0, 150.0));
  EXPECT_EQ(c.max_size, std::make_pair(600.0, 500.0));
  EXPECT_EQ(c.position, std::make_pair(80.0, 80.0));
  EXPECT_TRUE(c.skip_taskbar);
  EXPECT_TRUE(c.resizable);
  EXPECT_FALSE(c.decorations);
  EXPECT_TRUE(c.always_on_top);
  EXPECT_FALSE(c.accelerated) << "a note is drawn without GPU compositing";
  EXPECT_FALSE(c.visible) << "its page shows it once drawn";
  EXPECT_FALSE(c.center);
  EXPECT_TRUE(note->has_handler());
  EXPECT_THAT(app_.log(),
              ElementsAre("INFO create_sticky_window START task_id=abc-1",
                          "INFO sticky window built successfully: sticky-abc-1", "INFO create_sticky_window END"));
}

// Covers three fates of a note: shown by its page, never shown, and closed before its timer fires.
// The timer must act on the second alone and cope with the third being gone.
TEST_F(StickyWindows, ANoteItsPageDidNotShowIsShownLaterAsItIs) {
  app_.add_window("main");
  create("drawn");
  create("stuck");
  create("closed");
  auto drawn = app_.window("sticky-drawn"), stuck = app_.window("sticky-stuck");
  ASSERT_TRUE(drawn && stuck);
  EXPECT_FALSE(drawn->visible());
  EXPECT_FALSE(stuck->visible());
  ASSERT_TRUE(drawn->show());  // by its page
  ASSERT_TRUE(app_.window("sticky-closed")->close());
  // Forgets the "show" made just above, so what is recorded from here on was done by the timers.
  drawn->clear_operations();
  // Runs timers until none is left, including those that a timer itself adds.
  while (app_.run_next_timer()) {
  }
  // Lists the operations that change a window. Asking whether it is visible is left out, because
  // the timer may look without that counting as touching the note.
  auto changes = [](const std::shared_ptr<fakes::FakeWindow>& w) {
    std::vector<std::string> out;
    for (const auto& op : w->operations())
      if (op != "is_visible") out.push_back(op);
    return out;
  };
  EXPECT_THAT(changes(drawn), ::testing::IsEmpty());
  // Showing comes before focusing, and the note is not moved or resized.
  EXPECT_THAT(changes(stuck), ElementsAre("show", "set_focus"));
  EXPECT_TRUE(stuck->visible());
}

// Windows whose label lacks the "sticky-" prefix must not use up a grid slot. If the three added
// here were counted, the first note would land at 968 instead of 80.
TEST_F(StickyWindows, GridCountsOnlyBuiltNotes) {
  app_.add_window("main");
  app_.add_window("task-modal");
  app_.add_window("sticky");  // not a note: no hyphen
  for (const char* id : {"1", "2", "3", "4", "5", "6"}) {
    create(id);
    app_.run_all_tasks();
  }
  // Read after all six are built, so this also shows that a later note does not shift an earlier
  // one. The sixth starts the second row at 80,296.
  std::vector<std::pair<double, double>> positions;
  for (const char* id : {"1", "2", "3", "4", "5", "6"})
    positions.push_back(*app_.window(std::string("sticky-") + id)->config().position);
  EXPECT_THAT(positions,
              ElementsAre(std::make_pair(80.0, 80.0), std::make_pair(376.0, 80.0), std::make_pair(672.0, 80.0),
                          std::make_pair(968.0, 80.0), std::make_pair(1264.0, 80.0), std::make_pair(80.0, 296.0)));
}

// The saved note is the second one and would get 376,80 from the grid, so its own position proves
// that saved values win. Negative and fractional coordinates are kept as they are.
TEST_F(StickyWindows, PlacesByTheMonitorAndKeepsASavedGeometry) {
  app_.set_primary_monitor(std::nullopt);
  create("a");
  StickyWindowArgs saved;
  saved.x = -40;
  saved.y = 10.5;
  saved.width = 320;
  saved.height = 260;
  create("b", saved);
  app_.run_all_tasks();
  EXPECT_EQ(app_.window("sticky-a")->config().position, std::make_pair(80.0, 80.0));
  const auto& b = app_.window("sticky-b")->config();
  EXPECT_EQ(b.position, std::make_pair(-40.0, 10.5));
  EXPECT_EQ(b.width, 320);
  EXPECT_EQ(b.height, 260);
}

// The new position in the second request is dropped: an open note is not moved, resized or
// focused.
TEST_F(StickyWindows, ASecondRequestForAnOpenNoteChangesNothing) {
  create("7");
  app_.run_all_tasks();
  auto note = app_.window("sticky-7");
  StickyWindowArgs elsewhere;
  elsewhere.x = 500;
  elsewhere.y = 500;
  create("7", elsewhere);
  EXPECT_EQ(app_.pending_tasks(), 0u);
  EXPECT_THAT(note->operations(), IsEmpty());
  EXPECT_EQ(app_.build_requests().size(), 1u);
  // A copy, so that both iterators below belong to one container.
  auto log = app_.log();
  // The early return logs no END line, so these two are the last entries.
  EXPECT_THAT(std::vector<std::string>(log.end() - 2, log.end()),
              ElementsAre("INFO create_sticky_window START task_id=7", "INFO sticky window already exists: sticky-7"));
}

// No tasks are run between the requests. The other id shows that the guard is per task and does
// not block different notes.
TEST_F(StickyWindows, TwoRequestsInARowMakeOneNote) {
  create("8");
  create("8");
  create("9");
  EXPECT_EQ(app_.build_requests().size(), 2u);
  EXPECT_TRUE(app_.window("sticky-8"));
  EXPECT_TRUE(app_.window("sticky-9"));
  EXPECT_THAT(app_.log(),
              ElementsAre("INFO create_sticky_window START task_id=8", "INFO sticky window built successfully: sticky-8",
                          "INFO create_sticky_window END", "INFO create_sticky_window START task_id=8",
                          "INFO sticky window already exists: sticky-8", "INFO create_sticky_window START task_id=9",
                          "INFO sticky window built successfully: sticky-9", "INFO create_sticky_window END"));
}

// Builds one window while another request for the same note arrives, as a
// second thread would during a slow build.
class SecondRequestDuringTheBuild : public FakeApp {
 public:
  // Set before the inner request, which could otherwise reach this method again and recurse
  // without end.
  bool nested = false;
  platform::Result<platform::WindowPtr> build_window(const platform::WindowConfig& config) override {
    if (!nested) {
      nested = true;
      // Runs on the same thread, inside the outer build. A plain mutex held across build_window
      // would make this call hang or fail, so the claim on a task id has to be kept some other
      // way.
      native::create_sticky_window(*this, StickyWindowArgs{"n"});
    }
    // The outer build goes on only after the inner request has been answered.
    return FakeApp::build_window(config);
  }
};

// The window does not exist yet when the inner request arrives, so the "already exists" answer
// must come from a record of builds under way, not from the window list.
TEST(StickyWindowRace, ARequestDuringTheBuildMakesNoSecondNote) {
  SecondRequestDuringTheBuild app;
  native::create_sticky_window(app, StickyWindowArgs{"n"});
  EXPECT_EQ(app.build_requests().size(), 1u);
  EXPECT_THAT(app.log(), ::testing::Contains("INFO sticky window already exists: sticky-n"));
}

// Answers a lookup of `sticky-<race_id>` as it stood before the pending
// build ran: that build finishes between the lookup and what follows it.
class BuildFinishesDuringLookup : public FakeApp {
 public:
  // Empty means that lookups pass straight through.
  std::string race_id;
  platform::WindowPtr get_window(const std::string& label) override {
    if (race_id.empty() || label != "sticky-" + race_id) return FakeApp::get_window(label);
    // Cleared first, so that lookups made by the tasks run below get the ordinary answer and the
    // trick happens once.
    race_id.clear();
    // Order matters: the answer is taken, then the tasks run, then the older answer is returned.
    auto before = FakeApp::get_window(label);
    run_all_tasks();
    return before;
  }
};

TEST(StickyWindowRace, ARequestWhileTheBuildFinishesFindsTheNote) {
  BuildFinishesDuringLookup app;
  native::create_sticky_window(app, StickyWindowArgs{"r"});
  // Set after the first request, whose own lookups are therefore answered normally.
  app.race_id = "r";
  native::create_sticky_window(app, StickyWindowArgs{"r"});
  app.run_all_tasks();
  EXPECT_EQ(app.build_requests().size(), 1u);
  // rfind with position 0 can match only at the start of the line, so this reads as "does not
  // begin with ERROR".
  for (const auto& line : app.log()) EXPECT_EQ(line.rfind("ERROR", 0), std::string::npos) << line;
  EXPECT_THAT(app.log(), ::testing::Contains("INFO sticky window already exists: sticky-r"));
}

// Which thread wins is left open, so only the number of builds is checked. All threads are joined
// first, so nothing is still running when it is read.
TEST_F(StickyWindows, ConcurrentRequestsForOneTaskBuildOneNote) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([this] { create("same"); });
  for (auto& t : threads) t.join();
  app_.run_all_tasks();
  EXPECT_EQ(app_.build_requests().size(), 1u);
}

TEST_F(StickyWindows, ABuildFailureIsLoggedAndFreesTheTaskForALaterRequest) {
  // Makes builds fail with this text until it is reset with nullopt further down.
  app_.fail_builds("window system unavailable");
  create("10");
  app_.run_all_tasks();
  EXPECT_FALSE(app_.window("sticky-10"));
  EXPECT_THAT(app_.log(), ElementsAre("INFO create_sticky_window START task_id=10",
                                      "ERROR create_sticky_window build failed: window system unavailable",
                                      "INFO create_sticky_window END"));
  app_.fail_builds(std::nullopt);
  // If the failed build had left the id claimed, this request would be answered as already
  // existing and no window would appear.
  create("10");
  app_.run_all_tasks();
  EXPECT_TRUE(app_.window("sticky-10"));
}

// These ids would break the label or change the route, for instance by adding a query part to the
// url. They must be refused before the platform is asked to build, while the log still gets its
// START and END lines.
TEST_F(StickyWindows, ATaskIdOutsideTheLabelAlphabetNeverYieldsAWindow) {
  for (const char* id : {"rec-1#3", "a b", "x?taskId=y", "a&mode=1", "任务", "../x", ""}) {
    SCOPED_TRACE(id);
    // A fresh app for each id, hiding the name of none of the fixture's state, so windows and log
    // lines do not carry over.
    FakeApp app;
    native::create_sticky_window(app, StickyWindowArgs{id});
    app.run_all_tasks();
    const std::string label = std::string("sticky-") + id;
    if (platform::is_valid_label(label)) continue;  // "" gives the valid label "sticky-"
    EXPECT_THAT(app.build_requests(), IsEmpty());
    EXPECT_THAT(app.window_labels(), IsEmpty());
    auto log = app.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "INFO create_sticky_window START task_id=" + std::string(id));
    // Checks only the beginning, because the reason after it is not fixed here.
    EXPECT_EQ(log[1].rfind("ERROR create_sticky_window build failed: ", 0), 0u) << log[1];
    EXPECT_EQ(log[2], "INFO create_sticky_window END");
  }
}

// The scale is applied to the window before the event is fired. An empty emitted list means that
// the event must be kept to itself.
struct EventCase {
  const char* name;
  WindowEvent event;
  double scale;
  std::vector<FakeApp::Emitted> emitted;
};

// The event builders take physical pixels, as the expected values below show by dividing them by
// the scale.
WindowEvent moved(double x, double y) {
  WindowEvent e{WindowEvent::Kind::Moved};
  e.x = x;
  e.y = y;
  return e;
}

WindowEvent resized(double w, double h) {
  WindowEvent e{WindowEvent::Kind::Resized};
  e.width = w;
  e.height = h;
  return e;
}

WindowEvent focused(bool f) {
  WindowEvent e{WindowEvent::Kind::Focused};
  e.focused = f;
  return e;
}

// One note serves all rows. Sizes and positions are divided by the scale: 420 / 1.5 = 280 and 561
// / 2 = 280.5, so halves are kept, not rounded. Negative positions, left of the monitor, pass
// through.
TEST_F(StickyWindows, EventHandlerBroadcastsInLogicalUnits) {
  const EventCase cases[] = {
      {"resized at 1.5",
       resized(420, 300),
       1.5,
       {{"", "sticky:resized", {{"taskId", "n1"}, {"width", 280.0}, {"height", 200.0}}}}},
      {"moved at 1.5", moved(300, 150), 1.5, {{"", "sticky:moved", {{"taskId", "n1"}, {"x", 200.0}, {"y", 100.0}}}}},
      {"moved left of the monitor",
       moved(-50, 20),
       1.0,
       {{"", "sticky:moved", {{"taskId", "n1"}, {"x", -50.0}, {"y", 20.0}}}}},
      {"resized at 2",
       resized(561, 401),
       2.0,
       {{"", "sticky:resized", {{"taskId", "n1"}, {"width", 280.5}, {"height", 200.5}}}}},
      {"focus gained", focused(true), 1.0, {{"", "sticky:focus", true}}},
      {"focus lost", focused(false), 1.0, {{"", "sticky:focus", false}}},
      {"destroyed", WindowEvent{WindowEvent::Kind::Destroyed}, 1.0, {}},
      {"scale factor changed", WindowEvent{WindowEvent::Kind::ScaleFactorChanged}, 1.0, {}},
      {"theme changed", WindowEvent{WindowEvent::Kind::ThemeChanged}, 1.0, {}},
  };
  create("n1");
  app_.run_all_tasks();
  auto note = app_.window("sticky-n1");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, events of earlier rows would show up in the comparison.
    app_.clear_emitted();
    note->set_scale_factor(c.scale);
    note->fire(c.event);
    EXPECT_EQ(app_.emitted(), c.emitted);
  }
}

// Compares the written text, not the parsed objects, because that also fixes the key order and
// that whole numbers are written as 200.0.
TEST_F(StickyWindows, PayloadKeysAreInAlphabeticalOrder) {
  create("k");
  app_.run_all_tasks();
  auto note = app_.window("sticky-k");
  note->fire(resized(300, 200));
  note->fire(moved(10, 20));
  auto emitted = app_.emitted();
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].payload.dump(), R"({"height":200.0,"taskId":"k","width":300.0})");
  EXPECT_EQ(emitted[1].payload.dump(), R"({"taskId":"k","x":10.0,"y":20.0})");
}

// When the scale cannot be read, the numbers go out undivided, as if the scale were 1, so the
// event is not lost.
TEST_F(StickyWindows, UnreadableScaleFactorReportsPhysicalNumbers) {
  create("s");
  app_.run_all_tasks();
  auto note = app_.window("sticky-s");
  note->fail("scale_factor");
  note->fire(moved(300, 150));
  EXPECT_EQ(app_.emitted()[0].payload, (Json{{"taskId", "s"}, {"x", 300.0}, {"y", 150.0}}));
}

TEST_F(StickyWindows, ACloseRequestBroadcastsTheTaskIdAndIsNeverVetoed) {
  create("c");
  app_.run_all_tasks();
  // The broadcast fails here, yet the close must still succeed: telling others is not a condition
  // for closing.
  app_.fail_emits("no listeners");
  EXPECT_TRUE(app_.window("sticky-c")->close().ok());
  EXPECT_FALSE(app_.window("sticky-c"));

  app_.fail_emits(std::nullopt);
  create("d");
  app_.run_all_tasks();
  app_.window("sticky-d")->close();
  // The payload is the bare id, not an object as with moved and resized.
  EXPECT_THAT(app_.emitted(), ElementsAre(FakeApp::Emitted{"", "sticky:closed", "d"}));
}

}  // namespace

// The prepared note: built hidden, handed the next task, then prepared again.
class PreparedNote : public StickyWindows {
 protected:
  // Returns the spare, or null if none was built. `ready` is the page's answer when asked to take
  // a task: true takes it, false refuses it. The main window is added first because no spare is
  // made without it.
  std::shared_ptr<fakes::FakeWindow> prepare(bool ready = true) {
    app_.add_window("main");
    native::prepare_spare_note(app_);
    auto spare = app_.window("sticky-spare");
    if (spare) {
      // Set after the build, so it answers the scripts that later requests run.
      spare->answer_scripts([ready](const std::string&) { return platform::Result<Json>(Json(ready)); });
    }
    return spare;
  }
};

TEST_F(PreparedNote, IsBuiltHiddenOnceOnTheNoteRoute) {
  auto spare = prepare();
  ASSERT_TRUE(spare);
  EXPECT_EQ(spare->config().url, "index.html#/sticky?prepared=1");
  EXPECT_FALSE(spare->config().visible);
  EXPECT_FALSE(spare->config().focus);
  EXPECT_TRUE(spare->config().always_on_top);
  EXPECT_FALSE(spare->config().decorations);
  EXPECT_FALSE(spare->config().accelerated);
  // A second call while the spare is waiting adds no build.
  native::prepare_spare_note(app_);
  EXPECT_EQ(app_.build_requests().size(), 1u) << "one prepared note at a time";
}

TEST_F(PreparedNote, NoneWithoutTheMainWindow) {
  native::prepare_spare_note(app_);
  EXPECT_TRUE(app_.build_requests().empty());
}

// The hand-over gives the same window a new label instead of building one, so the only build
// request is the spare's own.
TEST_F(PreparedNote, TakesTheTaskShowsWhereTheNoteBelongsAndIsPreparedAgain) {
  auto spare = prepare();
  create("t1", {.x = 300, .y = 200, .width = 320, .height = 240});
  EXPECT_EQ(app_.build_requests().size(), 1u) << "no page of its own";
  EXPECT_EQ(app_.window("sticky-t1"), spare);
  EXPECT_EQ(app_.window("sticky-spare"), nullptr);
  ASSERT_EQ(spare->scripts().size(), 1u);
  EXPECT_THAT(spare->scripts()[0], ::testing::HasSubstr("__quilletTakeNote(\"t1\")"));
  // The page takes the task first, then the window is placed, and only then shown, so the user
  // sees neither an empty note nor a jump.
  EXPECT_THAT(spare->operations(), ElementsAre("run_script", "place:300,200,320,240", "show", "set_focus"));
  EXPECT_TRUE(spare->has_handler());
  EXPECT_THAT(app_.log(), ElementsAre("INFO create_sticky_window START task_id=t1",
                                      "INFO sticky window built successfully: sticky-t1 (prepared)",
                                      "INFO create_sticky_window END"));

  // Its events name its task.
  spare->fire(WindowEvent{WindowEvent::Kind::CloseRequested});
  // The event carries "t1" and not the reserved id, although the window was built as the spare.
  EXPECT_EQ(app_.emitted().back().payload, Json("t1"));

  // Another is prepared a little later.
  EXPECT_THAT(app_.delays(), ElementsAre(400));
  while (app_.run_next_timer()) {
  }
  ASSERT_TRUE(app_.window("sticky-spare"));
  EXPECT_NE(app_.window("sticky-spare"), spare);
}

// Each request puts off the preparing, so a run of pins is not slowed by building a spare in
// between.
TEST_F(PreparedNote, IsPreparedAgainOnlyOnceNotesStopComing) {
  auto spare = prepare(/*ready=*/false);
  // With the spare gone, both notes below have to be built on their own.
  spare->close();
  create("t1");
  create("t2");
  // Each note also shows itself after a while if its page has not.
  EXPECT_THAT(app_.delays(), ElementsAre(400, 3000, 400, 3000));
  ASSERT_TRUE(app_.run_next_timer());
  EXPECT_EQ(app_.window("sticky-spare"), nullptr) << "t2 came after it was scheduled";
  // The notes count as shown from here on, so the remaining timers are free to prepare a spare.
  ASSERT_TRUE(app_.window("sticky-t1")->show());
  ASSERT_TRUE(app_.window("sticky-t2")->show());
  while (app_.run_next_timer()) {
  }
  ASSERT_TRUE(app_.window("sticky-spare"));
  EXPECT_NE(app_.window("sticky-spare"), spare);
}

// The first timer finds t1 still hidden and so prepares nothing, leaving the loading to the note
// the user asked for. The second half shows that this waiting has an end.
TEST_F(PreparedNote, WaitsForTheNotesAskedForToShow) {
  app_.add_window("main");
  create("t1");
  ASSERT_TRUE(app_.run_next_timer());
  EXPECT_EQ(app_.window("sticky-spare"), nullptr) << "t1 is still loading";
  ASSERT_TRUE(app_.window("sticky-t1")->show());
  while (app_.run_next_timer()) {
  }
  EXPECT_TRUE(app_.window("sticky-spare"));

  // A note that never shows keeps it waiting only a while.
  app_.window("sticky-spare")->close();
  create("t2");
  create("t3");
  ASSERT_TRUE(app_.window("sticky-t3")->hide());
  ASSERT_TRUE(app_.window("sticky-t2")->show());
  ASSERT_TRUE(app_.window("sticky-t3")->hide());
  int timers = 0;
  while (app_.run_next_timer()) {
    // Hidden again after each timer, because the note's own timer would show it and end the wait
    // early.
    ASSERT_TRUE(app_.window("sticky-t3")->hide());
    ++timers;
  }
  EXPECT_TRUE(app_.window("sticky-spare"));
  // Many timers mean repeated short checks. Leaving the loop at all means that they stop.
  EXPECT_GT(timers, 20);
}

// A null answer means "not yet", unlike false, which refuses. The spare keeps the note's label
// while it is asked again, so a lookup already finds it.
TEST_F(PreparedNote, APageStillLoadingIsWaitedForNotBuiltAgain) {
  auto spare = prepare();
  int asked = 0;
  // The page cannot take a task until its third call.
  spare->answer_scripts([&](const std::string&) { return platform::Result<Json>(++asked < 3 ? Json(nullptr) : Json(true)); });
  create("t1");
  EXPECT_EQ(app_.window("sticky-t1"), spare) << "held for the note while it loads";
  while (asked < 3 && app_.run_next_timer()) {
  }
  EXPECT_EQ(asked, 3);
  EXPECT_EQ(app_.build_requests().size(), 1u) << "no page of its own";
  EXPECT_EQ(app_.window("sticky-t1"), spare);
  EXPECT_TRUE(spare->visible());
  EXPECT_TRUE(spare->has_handler());
  // The first grid slot, worked out as for any new note.
  EXPECT_EQ(spare->config().position, std::make_pair(80.0, 80.0));
  EXPECT_EQ(app_.log().back(), "INFO create_sticky_window END");
}

// An error answer is also retried, but only for so long. Then the spare gets its old label back
// and a normal window is built for the task.
TEST_F(PreparedNote, APageThatNeverLoadsGivesWayToANoteOfItsOwn) {
  auto spare = prepare();
  spare->answer_scripts([](const std::string&) { return platform::Result<Json>(platform::Error{"page not loaded"}); });
  create("t1");
  int tries = 0;
  while (app_.window("sticky-t1") == spare && app_.run_next_timer()) ++tries;
  EXPECT_GT(tries, 10) << "waited a while";
  EXPECT_EQ(app_.window("sticky-spare"), spare);
  auto note = app_.window("sticky-t1");
  ASSERT_TRUE(note);
  EXPECT_NE(note, spare);
  EXPECT_EQ(note->config().url, "index.html#/sticky?taskId=t1");
}

// The request is still waiting on the page when the note is closed, so the retries must notice
// that it is no longer wanted.
TEST_F(PreparedNote, ClosedWhileItsPreparedNoteLoadsNothingIsBuilt) {
  auto spare = prepare();
  spare->answer_scripts([](const std::string&) { return platform::Result<Json>(Json(nullptr)); });
  create("t1");
  native::close_sticky_window(app_, "t1");
  while (app_.run_next_timer()) {
  }
  EXPECT_EQ(app_.window("sticky-t1"), nullptr);
  // Later builds of a spare are allowed, so the labels are checked and not the count.
  EXPECT_THAT(app_.build_requests(), ::testing::Each(::testing::Field(&platform::WindowConfig::label, "sticky-spare")))
      << "no note of its own";
  // With no handler attached, the spare cannot send events in the name of t1.
  EXPECT_FALSE(spare->has_handler());
}

// A refusal is final: the note is built within the same call, with no timer run.
TEST_F(PreparedNote, APageThatRefusesTheTaskKeepsWaitingAndTheNoteIsBuilt) {
  auto spare = prepare(/*ready=*/false);
  create("t1");
  EXPECT_EQ(app_.window("sticky-spare"), spare);
  auto note = app_.window("sticky-t1");
  ASSERT_TRUE(note);
  EXPECT_NE(note, spare);
  EXPECT_EQ(note->config().url, "index.html#/sticky?taskId=t1");
  EXPECT_FALSE(spare->has_handler());
}

// The id "spare" would produce the spare's own label, so it is reserved. If the spare took up a
// slot, t1 would land at 376.
TEST_F(PreparedNote, IsNobodysNoteAndNotCountedInTheGrid) {
  auto spare = prepare(/*ready=*/false);
  create("spare");
  EXPECT_EQ(app_.build_requests().size(), 1u) << "the reserved id builds nothing";
  EXPECT_EQ(native::note_window(app_, "spare"), nullptr);
  create("t1");
  EXPECT_EQ(app_.window("sticky-t1")->config().position, std::make_pair(80.0, 80.0)) << "first slot";
}

TEST_F(PreparedNote, AnOpenNoteIsNotTakenAgain) {
  auto spare = prepare();
  create("t1");
  // Lets the next spare be built, so the second request has one that it could wrongly take.
  while (app_.run_next_timer()) {
  }
  create("t1");
  EXPECT_TRUE(app_.window("sticky-spare")) << "the new prepared note stays";
  EXPECT_EQ(app_.window("sticky-t1"), spare);
}

namespace {

// The label check does not catch this one, since "sticky-" alone is a valid label, so an empty id
// needs a check of its own.
TEST_F(StickyWindows, AnEmptyTaskIdIsRefusedLikeAnyInvalidOne) {
  create("");
  EXPECT_TRUE(app_.build_requests().empty());
  EXPECT_THAT(app_.log(), ElementsAre("INFO create_sticky_window START task_id=",
                                      "ERROR create_sticky_window build failed: invalid task id: empty",
                                      "INFO create_sticky_window END"));
}

// Line breaks in an id are written as \n and \r, so one entry stays one line. The backslash is
// doubled, which keeps a real line break distinct from an id that contains the two characters.
TEST_F(StickyWindows, TaskIdsCannotStartALineOfTheLog) {
  create("a\nb\r[0] [INFO] forged\\");
  native::close_sticky_window(app_, "x\ny");
  for (const auto& line : app_.log()) {
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
  }
  EXPECT_EQ(app_.log().front(), "INFO create_sticky_window START task_id=a\\nb\\r[0] [INFO] forged\\\\");
}

TEST_F(StickyWindows, PinUnpinPinWhileTheNoteClosesLeavesOneNote) {
  // Closes now wait for finish_closes, which keeps the window in the list while it is already on
  // its way out.
  app_.defer_closes(true);
  create("t1");
  auto first = app_.window("sticky-t1");
  native::close_sticky_window(app_, "t1");
  // The old window still exists here. Treating it as an open note would leave nothing once its
  // close finishes, so the pin has to be remembered and built afterwards.
  create("t1");
  app_.finish_closes();
  while (app_.run_next_timer()) {
  }
  auto note = app_.window("sticky-t1");
  ASSERT_TRUE(note) << "the last request was a pin";
  EXPECT_NE(note, first);
}

// The counterpart of the test above: a remembered pin must not bring back a note whose last
// request was an unpin.
TEST_F(StickyWindows, PinThenUnpinLeavesNoNote) {
  app_.defer_closes(true);
  create("t1");
  native::close_sticky_window(app_, "t1");
  app_.finish_closes();
  while (app_.run_next_timer()) {
  }
  EXPECT_EQ(app_.window("sticky-t1"), nullptr);
}

}  // namespace

// The page says yes to a hand-over that was overtaken while it ran. The first pin must not finish
// as if nothing had happened: the spare goes, and the second pin gets a window of its own.
TEST_F(PreparedNote, PinUnpinPinDuringTheHandOverLeavesOneNote) {
  auto spare = prepare();
  app_.defer_closes(true);
  bool nested = false;
  // The unpin and the second pin arrive while the prepared note takes the task.
  spare->answer_scripts([&](const std::string&) {
    // Only the first script call sends the nested requests, as the second pin may run a script
    // too.
    if (!nested) {
      nested = true;
      native::close_sticky_window(app_, "t1");
      create("t1");
    }
    return platform::Result<Json>(Json(true));
  });
  create("t1");
  app_.finish_closes();
  while (app_.run_next_timer()) {
    // Repeated inside the loop, because a timer may ask for another close.
    app_.finish_closes();
  }
  auto note = app_.window("sticky-t1");
  ASSERT_TRUE(note) << "the last request was a pin";
  EXPECT_NE(note, spare);
}

// A refused hand-over normally leads to a build. Here the unpin arrives before the refusal, so
// that fallback must be dropped.
TEST_F(PreparedNote, PinAndUnpinDuringAHandOverThatFailsLeavesNoNote) {
  auto spare = prepare(/*ready=*/false);
  app_.defer_closes(true);
  spare->answer_scripts([&](const std::string&) {
    native::close_sticky_window(app_, "t1");
    return platform::Result<Json>(Json(false));
  });
  create("t1");
  app_.finish_closes();
  while (app_.run_next_timer()) {
    app_.finish_closes();
  }
  EXPECT_EQ(app_.window("sticky-t1"), nullptr);
}
