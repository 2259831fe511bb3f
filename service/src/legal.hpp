#pragma once

#include "http.hpp"

namespace qs {

// The legal documents in force, readable without an account.
void register_legal_routes(Router& r);

}  // namespace qs
