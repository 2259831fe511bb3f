// The tray icon, as a StatusNotifierItem through libayatana-appindicator.
//
// An indicator never reports plain clicks on its icon: the desktop opens
// the menu on a click. The one direct activation it reports, the secondary
// activation (a middle click in most desktops), runs the first menu item,
// so on_click is never called here.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/desktop_parts.h"

namespace platform::gtk {

namespace {

struct Tray {
  App* app = nullptr;
  TrayConfig config;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
};

struct ItemBinding {
  Tray* tray;
  std::string id;
};

// Trays live until the process ends.
std::vector<std::unique_ptr<Tray>>& trays() {
  static auto* list = new std::vector<std::unique_ptr<Tray>>();
  return *list;
}

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* binding = static_cast<ItemBinding*>(data);
  if (binding->tray->config.on_menu) binding->tray->config.on_menu(*binding->tray->app, binding->id);
}

void free_binding(gpointer data, GClosure*) { delete static_cast<ItemBinding*>(data); }

// The icon's file name: the same pixels give the same name, so every
// launch uses one file instead of leaving one behind each.
std::string icon_name(const std::vector<uint8_t>& rgba, int size) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  auto mix = [&](uint8_t byte) { hash = (hash ^ byte) * 1099511628211ull; };
  for (int i = 0; i < 4; ++i) mix(static_cast<uint8_t>(size >> (8 * i)));
  for (uint8_t byte : rgba) mix(byte);
  char text[32];
  std::snprintf(text, sizeof text, "tray-icon-%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Earlier versions wrote "tray-icon-<pid>.png" per launch: remove those of
// processes that are gone.
void remove_stale_icons(const std::filesystem::path& folder) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    const std::string prefix = "tray-icon-", suffix = ".png";
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
      continue;
    }
    std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    pid_t pid = static_cast<pid_t>(std::stol(digits));
    if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) std::filesystem::remove(entry.path(), ec);
  }
}

// Writes the icon as a PNG in the user's runtime folder, unless an earlier
// launch already did; returns the folder and the icon's name (the file
// name without ".png").
Result<std::pair<std::string, std::string>> write_icon(const std::string& identifier, const std::vector<uint8_t>& rgba,
                                                       int size) {
  if (size <= 0 || rgba.size() != static_cast<size_t>(size) * size * 4) {
    return Error{"tray icon: expected " + std::to_string(size) + " x " + std::to_string(size) + " RGBA pixels"};
  }
  std::filesystem::path folder = std::filesystem::path(g_get_user_runtime_dir()) /
                                 (identifier.empty() ? std::string("quillet") : identifier) / "tray";
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
    return Error{"tray icon: cannot create " + folder.string()};
  }
  remove_stale_icons(folder);
  std::string name = icon_name(rgba, size);
  std::filesystem::path file = folder / (name + ".png");
  std::error_code ec;
  if (std::filesystem::is_regular_file(file, ec)) return std::make_pair(folder.string(), name);

  // Written under a name of its own, then renamed: a launch at the same
  // moment never sees half a file.
  std::filesystem::path part = folder / (name + "." + std::to_string(getpid()) + ".part");
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                               nullptr, nullptr);
  if (!pixbuf) return Error{"tray icon: cannot read the image"};
  GError* error = nullptr;
  gboolean saved = gdk_pixbuf_save(pixbuf, part.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved || std::rename(part.c_str(), file.c_str()) != 0) {
    std::string message = "tray icon: cannot write " + file.string() + ": " + (error ? error->message : "");
    if (error) g_error_free(error);
    std::filesystem::remove(part, ec);
    return Error{message};
  }
  return std::make_pair(folder.string(), name);
}

}  // namespace

// For tests: the indicator of the tray created last, or null.
AppIndicator* latest_tray_indicator() { return trays().empty() ? nullptr : trays().back()->indicator; }

Status create_tray(App& app, TrayConfig config) {
  auto tray = std::make_unique<Tray>();
  tray->app = &app;
  tray->config = std::move(config);
  const Context& context = app.context();

  std::optional<std::pair<std::string, std::string>> icon;
  if (!tray->config.icon_rgba.empty()) {
    auto written = write_icon(context.identifier, tray->config.icon_rgba, tray->config.icon_size);
    if (!written) return written.error();
    icon = written.value();
  }

  GtkWidget* menu = gtk_menu_new();
  GtkWidget* first_item = nullptr;
  for (const auto& entry : tray->config.menu) {
    GtkWidget* item = nullptr;
    if (entry.id.empty()) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(entry.text.c_str());
      g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate), new ItemBinding{tray.get(), entry.id},
                            free_binding, GConnectFlags(0));
      if (!first_item) first_item = item;
    }
    if (!item) {
      gtk_widget_destroy(menu);
      return Error{"tray: cannot create the menu item " + entry.id};
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  g_object_ref_sink(menu);

  std::string id = context.identifier.empty() ? std::string("quillet") : context.identifier;
  AppIndicator* indicator = app_indicator_new(id.c_str(), icon ? icon->second.c_str() : "",
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) {
    g_object_unref(menu);
    return Error{"tray: cannot create the indicator"};
  }
  if (icon) app_indicator_set_icon_theme_path(indicator, icon->first.c_str());
  // Indicators have no tooltip; the title is what desktops show instead.
  app_indicator_set_title(indicator, tray->config.tooltip.c_str());
  if (icon) app_indicator_set_icon_full(indicator, icon->second.c_str(), tray->config.tooltip.c_str());
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  if (first_item) app_indicator_set_secondary_activate_target(indicator, first_item);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);

  tray->indicator = indicator;
  tray->menu = menu;
  trays().push_back(std::move(tray));
  return Ok();
}

}  // namespace platform::gtk
