// The asynchronous task pool.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::gtk {

class TaskPool {
 public:
  explicit TaskPool(unsigned workers);
  // Lets the workers go after their current task; queued tasks are dropped.
  ~TaskPool();
  void spawn(std::function<void()> task);

 private:
  // Shared with the workers, which may outlive the pool.
  struct State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
  };
  static void work(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace platform::gtk
