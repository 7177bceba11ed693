// The content editor's endpoints (/api/editor/solutions/{id}/…): enter, discard, export,
// Markdown saves, presentation patches of solution.yaml and image uploads. All of them are
// refused while the editor switch is off.
#pragma once

#include <memory>

#include "app/context.h"
#include "authoring/package_exchange.h"
#include "authoring/solution_authoring.h"
#include "server/router.h"

namespace qx::api {

void register_editor_routes(server::Router& router, app::Context& ctx,
                            std::shared_ptr<authoring::SolutionAuthoring> authoring,
                            std::shared_ptr<authoring::PackageExchange> exchange);

} // namespace qx::api
