#pragma once

#include "http.hpp"

namespace qs {

void register_admin_routes(Router& r);

}  // namespace qs
