// Notifications, their preference, push subscriptions, and the reminder worker.
#pragma once

#include <optional>
#include <string>

#include "app.hpp"
#include "db.hpp"
#include "http.hpp"

namespace qs {

json create_notification(Conn& c, const std::string& user_id, const std::string& title,
                         const std::string& body, const std::optional<std::string>& task_id,
                         const std::string& now_iso);

// Turns reminders that fell due into notifications; returns how many.
int fire_due_reminders(App& app);

// Drops expired tokens and codes.
void clean_expired(App& app);

void register_notification_routes(Router& r);

}  // namespace qs
