// Delivery of sign-in codes: through the SMTP relay, or into the outbox file.
#pragma once

#include <optional>
#include <string>

#include "app.hpp"

namespace qs {

struct OutboxEntry {
  std::string to;
  std::string code;
  std::string sent_at;
};

// Sends the code; throws std::runtime_error when it could not go out.
void deliver_code(App& app, const std::string& email, const std::string& code);

// The newest entry of the outbox file for the address (any address when empty).
std::optional<OutboxEntry> newest_outbox_entry(const App& app, const std::string& email);

}  // namespace qs
