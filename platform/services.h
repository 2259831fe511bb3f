// Services the program registers with the application builder; each is
// reached by pages as "plugin:<name>|<operation>".
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::services {

// "shell": open links with the desktop's default handler.
ServicePtr shell();
// "http": the page's HTTP client (libcurl), limited to the access policy's scope.
ServicePtr http();
// "notification": replaces the page's Notification object.
ServicePtr notification();
// "deep-link": links of the identifier's scheme given as launch arguments.
ServicePtr deep_link();
// "autostart": an XDG autostart entry that starts the program with `args`.
ServicePtr autostart(std::vector<std::string> args);

// Shows a desktop notification (libnotify).
Status show_notification(const std::string& app_name, const std::string& title, const std::string& body);

}  // namespace platform::services
