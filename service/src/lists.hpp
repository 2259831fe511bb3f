// Task lists of a user.
#pragma once

#include "http.hpp"

namespace qs {

void register_list_routes(Router& r);

}  // namespace qs
