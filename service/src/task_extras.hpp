// Per-task records: occurrence history, reminders and dependencies.
#pragma once

#include "http.hpp"

namespace qs {

void register_task_extra_routes(Router& r);

}  // namespace qs
