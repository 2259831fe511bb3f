// Services the program registers with the application builder; each is
// reached by pages as "plugin:<name>|<operation>".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace platform::services {

// "shell": open links with the desktop's default handler.
ServicePtr shell();
struct HttpOptions {
  // A request the page stops asking about, with nothing of it waiting (a
  // response dropped unread, a request never sent), is cancelled after this.
  std::chrono::milliseconds unread_timeout{std::chrono::minutes(1)};
  // A transfer that moves less than a byte a second for this long ends.
  std::chrono::seconds low_speed_time{60};
  // Response bodies received and not yet read, all requests together, stay
  // below this: past it a transfer nobody is reading pauses until it is read.
  std::size_t unread_budget = 64u << 20;
};

// "http": the page's HTTP client (libcurl), limited to the access policy's
// scope. Its requests are cancelled when the page that made them goes.
ServicePtr http(HttpOptions options = {});
// Bytes of response bodies that the "http" service `http` holds unread.
std::size_t http_unread_bytes(const ServicePtr& http);
// "notification": replaces the page's Notification object.
ServicePtr notification();
// "deep-link": links of the identifier's scheme given as launch arguments.
ServicePtr deep_link();
// The launch arguments that are deep links of one of `schemes`.
std::vector<std::string> deep_links(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

// The schemes of a deep-link configuration entry
// ({"desktop": {"schemes": [...]}}, or null for none); an error for any
// other shape.
Result<std::vector<std::string>> deep_link_schemes(const Json& config);

// "autostart": an XDG autostart entry that starts the program with `args`.
ServicePtr autostart(std::vector<std::string> args);

// Sends a desktop notification to the session's notification daemon and
// returns at once; `done` gets the outcome later, from the calling
// thread's main context.
void show_notification(const std::string& app_name, const std::string& title, const std::string& body,
                       std::function<void(Status)> done);

}  // namespace platform::services
