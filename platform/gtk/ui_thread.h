// Carrying work over to the GTK main loop from any thread.
#pragma once

#include <functional>
#include <future>
#include <memory>

namespace platform::gtk::ui {

// Marks the calling thread as the UI thread.
void init();
bool on_ui_thread();

// Runs `fn` later on the UI thread.
void post(std::function<void()> fn);

// Runs `fn` on the UI thread and waits for its result (directly when
// already there).
template <class F>
auto call(F fn) -> decltype(fn()) {
  using T = decltype(fn());
  if (on_ui_thread()) return fn();
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  post([promise, fn = std::move(fn)]() mutable {
    if constexpr (std::is_void_v<T>) {
      fn();
      promise->set_value();
    } else {
      promise->set_value(fn());
    }
  });
  return future.get();
}

}  // namespace platform::gtk::ui
