/*
 * Registers the global shortcuts and turns a press into window actions and events for the pages.
 * ctrl builds a shortcut and `is` recognises it, so a new one needs both an entry in
 * register_shortcuts and a branch in handle_shortcut.
 */
#include "native/shortcuts.h"

#include <cctype>
#include <iostream>

#include "native/window_actions.h"

namespace native {
namespace {

platform::Shortcut ctrl(char key, bool shift) {
  platform::Shortcut s;
  s.ctrl = true;
  s.shift = shift;
  s.key = key;
  return s;
}

// `key` must be upper case, as only the shortcut's own key is folded: 'n' and 'N' both match 'N'.
// Shift is compared exactly, which keeps Ctrl+N and Ctrl+Shift+N apart.
bool is(const platform::Shortcut& s, bool shift, char key) {
  return s.ctrl && s.shift == shift && !s.alt && !s.super &&
         std::toupper(static_cast<unsigned char>(s.key)) == static_cast<unsigned char>(key);
}

}  // namespace

platform::Status register_shortcuts(platform::App& app) {
  auto service = app.add_shortcut_service(handle_shortcut);
  if (!service.ok()) {
    std::cerr << "[shortcut] plugin init failed (non-fatal): " << service.error().message << "\n";
    return platform::Ok();
  }
  struct Entry {
    platform::Shortcut shortcut;
    const char* name;
  };
  const Entry entries[] = {
      {ctrl('T', true), "toggle"}, {ctrl('N', false), "new_task"}, {ctrl('N', true), "new_sticky"}};
  for (const Entry& entry : entries) {
    auto registered = service.value()->register_shortcut(entry.shortcut);
    // A shortcut that cannot be registered does not keep the later ones from being tried.
    if (!registered.ok()) {
      std::cerr << "[shortcut] " << entry.name << " register failed (non-fatal): " << registered.error().message
                << "\n";
    }
  }
  return platform::Ok();
}

void handle_shortcut(platform::App& app, const platform::Shortcut& shortcut, platform::ShortcutState state) {
  if (state != platform::ShortcutState::Pressed) return;
  if (is(shortcut, false, 'N')) {
    // Without a main window the press does nothing, and no event is sent.
    if (auto main = app.get_window("main")) {
      show_and_focus(*main);
      (void)app.emit("task:create", nullptr);
    }
  } else if (is(shortcut, true, 'T')) {
    if (auto main = app.get_window("main")) {
      auto visible = main->is_visible();
      // If visibility cannot be read, the window is shown, not hidden.
      if (visible.ok() && visible.value()) {
        (void)main->hide();
      } else {
        show_and_focus(*main);
      }
    }
  } else if (is(shortcut, true, 'N')) {
    if (auto main = app.get_window("main")) {
      show_and_focus(*main);
      (void)app.emit("sticky:create", nullptr);
    }
  }
}

}  // namespace native
