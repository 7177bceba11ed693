// Turning a start request into a running restore: the profile, the connection checked and
// resolved (ports claimed and opened, or the SSH login), the targets reserved.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "app/context.h"
#include "restore/operation_registry.h"
#include "restore/profile_catalogue.h"

namespace qx::restore {

// Throws http::HttpError: 404 unknown device type, 422 a bad connection, 409 a port or
// host already in use, 400/403/404 a port that cannot be opened.
std::shared_ptr<Operation> start_restore(const nlohmann::json& body,
                                         const ProfileCatalogue& catalogue,
                                         OperationRegistry& registry, const app::Context& ctx);

} // namespace qx::restore
