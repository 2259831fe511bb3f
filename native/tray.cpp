/*
 * Defines the tray's menu and turns its events into actions on the `main` window. create_tray
 * fills a TrayConfig whose two callbacks forward to handle_tray_menu and handle_tray_click. A menu
 * id is looked up in a table that says whether to reveal `main` and which event to broadcast; a
 * left click only reveals it.
 */
#include "native/tray.h"

#include "native/window_actions.h"

namespace native {

platform::Status create_tray(platform::App& app) {
  platform::TrayConfig config;
  config.tooltip = "岚笺 Quillet";
  // These ids must match the ones handle_tray_menu tests; the entry with an empty id is a
  // separator.
  config.menu = {
      {"show", "显示主应用"}, {"new_task", "新建任务"}, {"pomodoro", "开始番茄钟"}, {"theme", "切换主题"}, {"", ""},
      {"quit", "退出"},
  };
  const platform::Context& context = app.context();
  config.icon_rgba = context.window_icon_rgba;
  config.icon_size = context.window_icon_size;
  config.on_menu = [](platform::App& a, const std::string& id) { handle_tray_menu(a, id); };
  // on_click receives no App, so its address is captured: the app must outlive the tray.
  platform::App* app_ptr = &app;
  config.on_click = [app_ptr](const platform::TrayClickEvent& event) { handle_tray_click(*app_ptr, event); };
  return app.create_tray(std::move(config));
}

void handle_tray_menu(platform::App& app, const std::string& id) {
  if (id == "quit") {
    app.exit(0);
    return;
  }
  struct Item {
    const char* id;
    bool reveal;        // show and focus `main` first
    const char* event;  // broadcast afterwards, or none
  };
  static const Item kItems[] = {
      {"show", true, nullptr},
      {"new_task", true, "task:create"},
      {"pomodoro", true, "pomodoro:start"},
      {"theme", false, "theme:toggle"},
  };
  for (const Item& item : kItems) {
    if (id != item.id) continue;
    auto main = app.get_window("main");
    // Without `main` nothing is broadcast either, not even "theme:toggle".
    if (!main) return;
    if (item.reveal) show_and_focus(*main);
    if (item.event != nullptr) (void)app.emit(item.event, nullptr);
    return;
  }
}

void handle_tray_click(platform::App& app, const platform::TrayClickEvent& event) {
  if (event.kind != platform::TrayClickEvent::Kind::Click || event.button != platform::TrayClickEvent::Button::Left) {
    return;
  }
  if (auto main = app.get_window("main")) show_and_focus(*main);
}

}  // namespace native
