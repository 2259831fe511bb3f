// Task endpoints: list, create, change, trash, restore, delete for good.
#pragma once

#include <string>

#include "db.hpp"
#include "http.hpp"

namespace qs {

// 404 unless the task (trashed or not) belongs to the user.
void require_task(Conn& c, const std::string& task_id, const std::string& user_id);

void register_task_routes(Router& r);

}  // namespace qs
