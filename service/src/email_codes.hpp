// One-time e-mail codes: 6 digits, 10 minutes, 5 wrong tries, 60 s between sends.
#pragma once

#include <string>

#include "app.hpp"
#include "util.hpp"

namespace qs {

constexpr int64_t kCodeCooldownMs = 60 * 1000;
constexpr int64_t kCodeLifetimeMs = 10 * 60 * 1000;
constexpr int kCodeMaxWrongTries = 5;

// {sent, cooldown}
json send_email_code(App& app, const std::string& email);

// Accepts and uses up the code, or throws a 400 that says why.
void consume_email_code(App& app, const std::string& email, const json& code);

}  // namespace qs
