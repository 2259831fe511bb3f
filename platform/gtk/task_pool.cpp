/*
 * Runs queued functions on a fixed number of detached threads that share one mutex-guarded state
 * block. spawn appends a task and wakes one worker; a worker takes from the front and runs the
 * task outside the lock, so tasks may spawn others.
 */
#include "platform/gtk/task_pool.h"

#include <cstdio>
#include <exception>
#include <thread>

namespace platform::gtk {

TaskPool::TaskPool(unsigned workers) {
  for (unsigned i = 0; i < workers; ++i) std::thread([state = state_] { work(state); }).detach();
}

TaskPool::~TaskPool() {
  // Declared outside the locked block so the dropped functions, and whatever they captured, are
  // destroyed only after the mutex is released.
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
  }
  state_->wake.notify_all();
}

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(task));
  }
  state_->wake.notify_one();
}

void TaskPool::work(const std::shared_ptr<State>& state) {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(state->mutex);
      state->wake.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      if (state->stopping) return;
      task = std::move(state->queue.front());
      state->queue.pop_front();
    }
    // A task that throws must not end the worker, and with it the process.
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "quillet: pool task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "quillet: pool task failed\n");
    }
  }
}

}  // namespace platform::gtk
