// Focus-period records.
#pragma once

#include "http.hpp"

namespace qs {

void register_pomodoro_routes(Router& r);

}  // namespace qs
