// Usage figures of the catalogue read from the service database: completed deployments
// per solution (deployments table) and solutions switched off (solution_flags table).
#pragma once

#include <functional>
#include <memory>

#include "solutions/store.h"
#include "store/database.h"

namespace qx::solutions {

// One grouped query per call; the store calls it at most once a second.
std::function<CatalogueUsage()> database_usage_source(std::shared_ptr<store::Database> database);

} // namespace qx::solutions
