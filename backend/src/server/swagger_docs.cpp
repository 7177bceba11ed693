/*
 * Answers paths under /docs. The HTML page and its init script come from constants, and any other
 * path is a file from the Swagger UI directory. The whole route answers 503 when the bundle script
 * is absent.
 */
#include "server/swagger_docs.h"

#include "server/static_files.h"

namespace qx::server {
namespace {

constexpr const char* docs_page = R"html(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>quorvex API</title>
<link rel="stylesheet" href="/docs/swagger-ui.css">
</head>
<body>
<div id="swagger-ui"></div>
<script src="/docs/swagger-ui-bundle.js"></script>
<script src="/docs/init.js"></script>
</body>
</html>
)html";

// Kept out of the page so that a strict Content-Security-Policy needs no inline script.
constexpr const char* init_script =
    "window.ui = SwaggerUIBundle({url: '/openapi.json', dom_id: '#swagger-ui', "
    "deepLinking: true});\n";

} // namespace

http::Response serve_swagger_docs(const std::filesystem::path& swagger_ui_dir,
                                  const std::vector<std::string>& segments) {
    std::error_code error;
    // The bundle script alone serves as the install check; any other file that is missing later
    // gives 404 through serve_file_below.
    if (!std::filesystem::is_regular_file(swagger_ui_dir / "swagger-ui-bundle.js", error))
        throw http::HttpError(503, "API documentation viewer is not installed "
                                   "(swagger-ui-dist not found); /openapi.json is available");
    // Both no segments and one empty segment (a trailing slash after /docs) give the page.
    if (segments.empty() || (segments.size() == 1 && segments[0].empty()))
        return http::Response::text(docs_page, "text/html; charset=utf-8");
    // The init script is answered from memory even though it is not in the directory; any other
    // single name falls through to the files.
    if (segments.size() == 1 && segments[0] == "init.js")
        return http::Response::text(init_script, "text/javascript; charset=utf-8");
    return serve_file_below(swagger_ui_dir, segments);
}

} // namespace qx::server
