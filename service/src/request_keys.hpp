// Creates that may be sent more than once: a request carrying an
// Idempotency-Key header is applied once per user and key; a repeat is
// answered with the first answer.
#pragma once

#include <functional>

#include "db.hpp"
#include "http.hpp"

namespace qs {

// Longest key taken; a longer one is refused.
constexpr size_t kMaxRequestKey = 200;
// Keys are forgotten after this long.
constexpr int64_t kRequestKeyLifeMs = 30LL * 24 * 3600 * 1000;

// Runs `create` inside the caller's write transaction unless the key was seen.
json create_once(Ctx& ctx, Conn& c, const std::function<json()>& create);

}  // namespace qs
