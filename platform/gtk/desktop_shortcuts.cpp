// Global shortcuts through libkeybinder (X11 key grabs). Keybinder reports
// presses only; no release ever reaches the handler.
#include <gtk/gtk.h>
#include <keybinder.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "platform/gtk/desktop_parts.h"
#include "platform/gtk/ui_thread.h"

namespace platform::gtk {

namespace {

// Builds the text used in error messages, with the modifiers in a fixed order: Ctrl, Shift and 'N'
// give "Ctrl+Shift+N".
std::string display_name(const Shortcut& s) {
  std::string text;
  if (s.ctrl) text += "Ctrl+";
  if (s.shift) text += "Shift+";
  if (s.alt) text += "Alt+";
  if (s.super) text += "Super+";
  text += s.key;
  return text;
}

// Ignores the case of the key, so Ctrl+n and Ctrl+N count as one shortcut.
bool same(const Shortcut& a, const Shortcut& b) {
  return a.ctrl == b.ctrl && a.shift == b.shift && a.alt == b.alt && a.super == b.super &&
         std::toupper(static_cast<unsigned char>(a.key)) == std::toupper(static_cast<unsigned char>(b.key));
}

class KeybinderShortcuts final : public ShortcutService {
 public:
  KeybinderShortcuts(App& app, ShortcutHandler handler) : app_(app), handler_(std::move(handler)) {}

  // Keybinder holds raw pointers to the bindings, so each is unbound before bindings_ frees them.
  ~KeybinderShortcuts() override {
    for (auto& binding : bindings_) keybinder_unbind(binding->accelerator.c_str(), &KeybinderShortcuts::on_key);
  }

  Status register_shortcut(const Shortcut& shortcut) override {
    // Capturing by reference works because the call waits for the result, so `shortcut` is still
    // there when the UI thread reads it.
    return ui::call([&] { return register_on_ui(shortcut); });
  }

 private:
  Status register_on_ui(const Shortcut& shortcut) {
    // isalnum, toupper and tolower are undefined for negative values, which a plain char can hold.
    unsigned char key = static_cast<unsigned char>(shortcut.key);
    if (!std::isalnum(key)) return Error{"unsupported shortcut key in " + display_name(shortcut)};
    for (auto& binding : bindings_) {
      if (same(binding->shortcut, shortcut)) return Error{display_name(shortcut) + " is already registered"};
    }
    auto binding = std::make_unique<Binding>();
    binding->service = this;
    binding->shortcut = shortcut;
    binding->shortcut.key = static_cast<char>(std::toupper(key));
    if (shortcut.ctrl) binding->accelerator += "<Control>";
    if (shortcut.shift) binding->accelerator += "<Shift>";
    if (shortcut.alt) binding->accelerator += "<Alt>";
    if (shortcut.super) binding->accelerator += "<Super>";
    // Ctrl+Shift+N becomes "<Control><Shift>n": the accelerator takes the lower-case letter, while
    // the stored shortcut, handed to the handler, keeps the upper-case one.
    binding->accelerator += static_cast<char>(std::tolower(key));
    // The binding's address is what on_key gets back. It lives in a unique_ptr, so the address
    // stays the same when bindings_ grows. If the grab fails, the binding is dropped here and
    // never joins the list.
    if (!keybinder_bind(binding->accelerator.c_str(), &KeybinderShortcuts::on_key, binding.get())) {
      return Error{display_name(shortcut) + " could not be registered: another program holds it"};
    }
    bindings_.push_back(std::move(binding));
    return Ok();
  }

  struct Binding {
    KeybinderShortcuts* service = nullptr;
    Shortcut shortcut;
    std::string accelerator;
  };

  static void on_key(const char*, void* data) {
    auto* binding = static_cast<Binding*>(data);
    if (binding->service->handler_) {
      binding->service->handler_(binding->service->app_, binding->shortcut, ShortcutState::Pressed);
    }
  }

  App& app_;
  ShortcutHandler handler_;
  std::vector<std::unique_ptr<Binding>> bindings_;
};

}  // namespace

Result<std::shared_ptr<ShortcutService>> create_shortcut_service(App& app, ShortcutHandler handler) {
  // Keybinder is set up once per process. The flag has no lock and relies on calls coming from the
  // UI thread; it stays false without a display, so a later call tries again.
  static bool initialised = false;
  if (!initialised) {
    if (!gdk_display_get_default()) return Error{"global shortcuts need a display"};
    keybinder_init();
    // Match the exact modifier set on the physical key; the "cooked" mode
    // counts Shift as consumed by the letter and never matches Ctrl+Shift+N.
    keybinder_set_use_cooked_accelerators(FALSE);
    initialised = true;
  }
  if (!keybinder_supported()) return Error{"global shortcuts are not supported on this display (X11 only)"};
  return std::shared_ptr<ShortcutService>(std::make_shared<KeybinderShortcuts>(app, std::move(handler)));
}

}  // namespace platform::gtk
