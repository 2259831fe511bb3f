#include "platform/gtk/ui_thread.h"

#include <glib.h>

#include <cstdio>
#include <exception>
#include <thread>

namespace platform::gtk::ui {

namespace {
std::thread::id g_ui_thread;

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  // Nothing may unwind into the main loop.
  try {
    (*fn)();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quillet: posted task failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "quillet: posted task failed\n");
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void init() { g_ui_thread = std::this_thread::get_id(); }

bool on_ui_thread() { return std::this_thread::get_id() == g_ui_thread; }

void post(std::function<void()> fn) {
  // Always queued: g_main_context_invoke would run `fn` at once on the UI
  // thread (inside the caller, e.g. a window closing itself from its own
  // page's message) and on any thread that can acquire an idle main context.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

}  // namespace platform::gtk::ui
