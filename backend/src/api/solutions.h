// Catalogue endpoints: the solution list, a solution's detail and deployment definition,
// guide sections, content files and assets. Also creates the context's solution store.
#pragma once

#include <memory>

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_solution_routes(server::Router& router, app::Context& ctx);

// The context's solution store, created on first call (layers from the configuration,
// usage figures from the database). Other areas call this instead of relying on the
// order in which route groups are registered.
std::shared_ptr<solutions::SolutionStore> ensure_solution_store(app::Context& ctx);

} // namespace qx::api
