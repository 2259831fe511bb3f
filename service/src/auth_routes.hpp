#pragma once

#include "http.hpp"

namespace qs {

void register_auth_routes(Router& r);

}  // namespace qs
