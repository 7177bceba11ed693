// Solution authoring endpoints of the management page: create, update, delete, enable,
// files, content files, assets, tags, links, guide check, structure preview, and zip
// export and import.
#pragma once

#include "app/context.h"
#include "server/router.h"

namespace qx::api {

void register_solution_admin_routes(server::Router& router, app::Context& ctx);

} // namespace qx::api
