#include "native/setup.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "native/debug_log.h"
#include "native/shortcuts.h"
#include "native/sticky_window.h"
#include "native/task_modal_window.h"
#include "native/storage_check.h"
#include "native/tray.h"
#include "native/window_actions.h"
#include "platform/services.h"

namespace native {

namespace {
constexpr int kStartSpareDelayMs = 2000;
constexpr int kStartEditorDelayMs = 3000;
}  // namespace

void reveal_main_window(platform::WindowPtr window) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  show_and_focus(*window);
}

void handle_later_launch(platform::App& app, const std::vector<std::string>& args) {
  const platform::Json& config = app.context().plugin_config;
  auto schemes = platform::services::deep_link_schemes(
      config.is_object() && config.contains("deep-link") ? config["deep-link"] : platform::Json());
  const std::vector<std::string> links =
      schemes ? platform::services::deep_links(args, schemes.value()) : std::vector<std::string>();
  log_info(app, "launched again with " + std::to_string(links.size()) + " deep link(s)");
  platform::WindowPtr main = app.get_window("main");
  if (!main) {
    // Its page reads the links as the current ones when it starts.
    auto built = app.build_window(app.context().main_window);
    if (!built) write_debug_log(app, "ERROR", "main window build failed: " + built.error().message);
    return;
  }
  (void)main->unminimize();
  show_and_focus(*main);
  if (!links.empty()) (void)app.emit_to("main", "deep-link://new-url", platform::Json(links));
}

platform::Status setup_app(platform::App& app) {
  write_debug_log(app, "INFO", "setup START");

  if (auto tray = create_tray(app); !tray) {
    write_debug_log(app, "ERROR", "tray create failed (non-fatal): " + tray.error().message);
  }

  (void)register_shortcuts(app);

  if (auto main = app.get_window("main")) {
    try {
      std::thread(reveal_main_window, std::move(main)).detach();
    } catch (const std::system_error& e) {
      std::cerr << "failed to spawn thread: " << e.what() << std::endl;
      std::exit(101);
    }
  } else {
    write_debug_log(app, "ERROR", "main window not found in setup");
  }

  watch_storage(app);

  // A note window prepared ahead, so that even the first pin shows at once;
  // after the main window's start, and after any notes it reopens.
  schedule_spare_note(app, kStartSpareDelayMs);
  // And an editor window, after the prepared note.
  schedule_prepared_editor(app, kStartEditorDelayMs);

  write_debug_log(app, "INFO", "setup END");
  return platform::Ok();
}

}  // namespace native
