// Endpoints for automated tests, outside /api/v1; only with --test-control.
#pragma once

#include "http.hpp"

namespace qs {

void register_test_control_routes(Router& r);

}  // namespace qs
