// /docs: Swagger UI over /openapi.json, from the swagger-ui-dist files when installed.
#pragma once

#include <filesystem>
#include <vector>

#include "server/http.h"

namespace qx::server {

// `segments` are the path below /docs (empty for the page itself). 503 when the
// Swagger UI files are missing.
http::Response serve_swagger_docs(const std::filesystem::path& swagger_ui_dir,
                                  const std::vector<std::string>& segments);

} // namespace qx::server
