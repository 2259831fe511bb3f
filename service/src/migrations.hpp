// Schema of the service's database and its forward migrations.
#pragma once

#include "db.hpp"

namespace qs {

// The schema version this build writes.
int schema_version();

// Brings the database up to schema_version(); refuses a newer one.
void migrate(Db& db);

}  // namespace qs
