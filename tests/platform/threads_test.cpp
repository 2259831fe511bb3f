// The backend's threads: work posted to the UI thread always runs later,
// from the main loop, on the UI thread; a call brings back the result or
// the exception; a pool task that throws leaves its worker running.
#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/gtk/task_pool.h"
#include "platform/gtk/ui_thread.h"
#include "support.h"

namespace {

namespace ui = platform::gtk::ui;
using testsupport::spin_until;

TEST(UiThread, PostedWorkRunsLaterAndOnlyOnTheUiThread) {
  ui::init();
  std::vector<std::string> order;
  ui::post([&] { order.push_back("posted from the UI thread"); });
  order.push_back("caller went on");

  // From another thread while the main loop is idle: it must not run there.
  std::thread::id ran_on;
  std::thread([&] { ui::post([&] { ran_on = std::this_thread::get_id(); }); }).join();
  EXPECT_EQ(ran_on, std::thread::id());
  EXPECT_EQ(order, std::vector<std::string>{"caller went on"});

  ASSERT_TRUE(spin_until([&] { return order.size() == 2 && ran_on != std::thread::id(); }));
  EXPECT_EQ(order, (std::vector<std::string>{"caller went on", "posted from the UI thread"}));
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(UiThread, ACallBringsBackItsResultOrItsException) {
  ui::init();
  std::atomic<bool> done{false};
  int value = 0;
  std::string caught;
  std::thread worker([&] {
    value = ui::call([] { return 42; });
    try {
      ui::call([]() -> int { throw std::runtime_error("no such window"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    done = true;
  });
  ASSERT_TRUE(spin_until([&] { return done.load(); }));
  worker.join();
  EXPECT_EQ(value, 42);
  EXPECT_EQ(caught, "no such window");

  // A posted task that throws does not take the main loop down.
  bool after = false;
  ui::post([] { throw std::runtime_error("posted failure"); });
  ui::post([&] { after = true; });
  EXPECT_TRUE(spin_until([&] { return after; }));
}

TEST(TaskPool, AThrowingTaskLeavesTheWorkerRunning) {
  platform::gtk::TaskPool pool(1);
  std::promise<void> ran;
  pool.spawn([] { throw std::runtime_error("task failure"); });
  pool.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

}  // namespace
