// The OpenAPI 3 description of the service, generated from the route table.
#pragma once

#include <nlohmann/json.hpp>

#include "server/router.h"

namespace qx::server {

nlohmann::json openapi_document(const Router& router, const std::string& version);

} // namespace qx::server
