/*
 * Checks what start-up logs, that it succeeds despite a failing tray or a missing main window, and
 * that the window is revealed later. A fake app records log lines and window requests. The reveal
 * comes from another thread after a delay, so the tests poll or sleep before judging it.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_platform.h"
#include "native/setup.h"

namespace {

using Log = std::vector<std::string>;

// Waits for the reveal thread's two requests.
bool revealed(const std::shared_ptr<fakes::FakeWindow>& w) {
  // Polls for up to 2 seconds. Once two requests are there the order decides: show must come
  // before set_focus.
  for (int i = 0; i < 100; ++i) {
    auto ops = w->operations();
    if (ops.size() >= 2) return ops[0] == "show" && ops[1] == "set_focus";
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(Setup, NormalStartLogsTwoLinesAndRevealsMainAfterHalfASecond) {
  fakes::FakeApp app;
  auto main = app.add_window("main");
  // Taken before setup, so the measured time cannot come out shorter than the real delay.
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(native::setup_app(app).ok());
  EXPECT_EQ(app.log(), (Log{"INFO setup START", "INFO setup END"}));
  EXPECT_TRUE(app.tray().has_value());
  EXPECT_TRUE(main->operations().empty());  // nothing before the delay
  ASSERT_TRUE(revealed(main));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST(Setup, FailingTrayIsLoggedAndSkipped) {
  fakes::FakeApp app;
  auto main = app.add_window("main");
  app.fail_tray("no status notifier");
  EXPECT_TRUE(native::setup_app(app).ok());
  // The tray's own reason is appended to the logged line, and setup still reaches its end.
  EXPECT_EQ(app.log(), (Log{"INFO setup START", "ERROR tray create failed (non-fatal): no status notifier",
                            "INFO setup END"}));
  EXPECT_TRUE(revealed(main));
}

TEST(Setup, MissingMainIsLoggedAndNothingIsRevealed) {
  fakes::FakeApp app;
  EXPECT_TRUE(native::setup_app(app).ok());
  EXPECT_EQ(app.log(), (Log{"INFO setup START", "ERROR main window not found in setup", "INFO setup END"}));
}

TEST(Setup, RevealOfAClosedWindowFailsQuietly) {
  fakes::FakeApp app;
  auto main = app.add_window("main");
  EXPECT_TRUE(native::setup_app(app).ok());
  // Closes the window while the reveal is still pending.
  ASSERT_TRUE(main->close().ok());
  // 700 ms outlasts the half-second delay, so the reveal has had its chance to log something
  // before the log is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(app.log(), (Log{"INFO setup START", "INFO setup END"}));
}

}  // namespace
