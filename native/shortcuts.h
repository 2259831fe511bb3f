// The three global shortcuts: Ctrl+Shift+T, Ctrl+N, Ctrl+Shift+N.
#pragma once

#include "platform/platform.h"

namespace native {

// Adds the shortcut service with handle_shortcut and registers the three
// shortcuts; failures go to standard error. Always succeeds.
platform::Status register_shortcuts(platform::App& app);

// Acts on a press; a release does nothing.
void handle_shortcut(platform::App& app, const platform::Shortcut& shortcut, platform::ShortcutState state);

}  // namespace native
