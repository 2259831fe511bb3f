// Carrying work over to the GTK main loop from any thread.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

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
    // An exception goes back to the waiting caller, not into the main loop.
    try {
      if constexpr (std::is_void_v<T>) {
        fn();
        promise->set_value();
      } else {
        promise->set_value(fn());
      }
    } catch (...) {
      promise->set_exception(std::current_exception());
    }
  });
  return future.get();
}

}  // namespace platform::gtk::ui
