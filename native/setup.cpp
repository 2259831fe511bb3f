#include "native/setup.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <system_error>

#include "native/debug_log.h"
#include "native/shortcuts.h"
#include "native/tray.h"
#include "native/window_actions.h"

namespace native {

void reveal_main_window(platform::WindowPtr window) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  show_and_focus(*window);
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

  write_debug_log(app, "INFO", "setup END");
  return platform::Ok();
}

}  // namespace native
