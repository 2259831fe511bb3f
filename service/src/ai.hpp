#pragma once

#include "http.hpp"

namespace qs {

void register_ai_routes(Router& r);

}  // namespace qs
