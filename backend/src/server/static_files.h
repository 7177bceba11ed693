// Serving a directory of built files: the web UI (with its document as the answer for
// unknown paths, so the single-page application can route them) and the Swagger UI files.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "server/http.h"

namespace qx::server {

// A file below `root` named by the decoded path `segments`; throws HttpError (400 for
// traversal attempts, 403 for links leaving the directory, 404 when missing).
http::Response serve_file_below(const std::filesystem::path& root,
                                const std::vector<std::string>& segments);

// The web UI: the named file, or index.html when there is none. 503 when the UI is missing.
http::Response serve_web_ui(const std::filesystem::path& frontend_dir,
                            const std::vector<std::string>& segments);

} // namespace qx::server
