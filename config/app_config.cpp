/*
 * Assembles the fixed application context from the constants in the header, the main window's
 * settings, the generated icon, the access policy and the embedded files. build_app_context()
 * calls the other builders and returns the result by value, with the policy and asset store held
 * through shared pointers.
 */
#include "config/app_config.h"

#include <memory>

#include "config/access_policy.h"
#include "config/embedded_store.h"

namespace config {

platform::WindowConfig main_window_config() {
  platform::WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = kProductName;
  w.width = 1024;
  w.height = 700;
  w.min_size = {800, 600};
  w.center = true;
  w.decorations = false;
  w.resizable = true;
  w.visible = true;
  w.focus = true;
  w.skip_taskbar = false;
  w.always_on_top = false;
  return w;
}

platform::Context build_app_context() {
  platform::Context c;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.description = kDescription;
  c.package_name = kPackageName;
  c.main_window = main_window_config();
  c.window_icon_rgba = default_window_icon();
  // Must equal the side of the square default_window_icon() draws: 32 x 32 x 4 gives its 4,096
  // bytes.
  c.window_icon_size = 32;
  c.plugin_config = {{"deep-link", {{"desktop", {{"schemes", {kIdentifier}}}}}}};
  c.access_policy = build_access_policy(QUILLET_SERVICE_ORIGIN);
  c.assets = std::make_shared<EmbeddedFileStore>(embedded_files());
  return c;
}

}  // namespace config
