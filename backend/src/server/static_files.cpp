/*
 * Serves files from a directory on disk. Decoded path segments are joined into a relative path and
 * resolved with a check that it stays inside the root. The file is then answered with its content
 * type and a cache policy. The web UI entry falls back to index.html when a named file is missing,
 * so unknown paths get the application document, while other errors still propagate.
 */
#include "server/static_files.h"

#include "security/safe_path.h"
#include "server/mime_types.h"

namespace qx::server {
namespace {

// Empty segments still add a separator once the result is non-empty: {"a","","b"} gives "a//b",
// while {"","x"} gives "x".
std::string join(const std::vector<std::string>& segments) {
    std::string relative;
    for (const auto& segment : segments) {
        if (!relative.empty()) relative += '/';
        relative += segment;
    }
    return relative;
}

http::Response file_response(const std::filesystem::path& path) {
    auto response = http::Response::send_file(path, content_type_for(path));
    // Vite names bundled assets by content hash, so they never change under one name.
    bool hashed_asset = path.parent_path().filename() == "assets";
    // Only files sitting directly in a directory named "assets" are cached for a year; every other
    // file, index.html included, is revalidated on each use.
    response.headers["Cache-Control"] =
        hashed_asset ? "public, max-age=31536000, immutable" : "no-cache";
    return response;
}

} // namespace

http::Response serve_file_below(const std::filesystem::path& root,
                                const std::vector<std::string>& segments) {
    auto resolved = security::resolve_inside(root, join(segments));
    // Invalid and outside paths are refused before any existence check, so a path escaping the
    // root gets 400 or 403 whatever exists there.
    if (resolved.check == security::PathCheck::invalid) throw http::HttpError(400, "Invalid path");
    if (resolved.check == security::PathCheck::outside)
        throw http::HttpError(403, "Path leaves the served directory");
    std::error_code error;
    // This overload reports failure through `error` instead of throwing, so a stat error or a
    // directory both end as 404.
    if (!std::filesystem::is_regular_file(resolved.path, error))
        throw http::HttpError(404, "Not found");
    return file_response(resolved.path);
}

http::Response serve_web_ui(const std::filesystem::path& frontend_dir,
                            const std::vector<std::string>& segments) {
    std::error_code error;
    auto index = frontend_dir / "index.html";
    if (!std::filesystem::is_regular_file(index, error))
        throw http::HttpError(503, "The web UI is not installed (no index.html in " +
                                       frontend_dir.string() + ")");
    // Paths made only of empty segments, such as "/" or "//", name no file and go straight to
    // index.html.
    bool names_file = std::any_of(segments.begin(), segments.end(),
                                  [](const std::string& s) { return !s.empty(); });
    if (names_file) {
        try {
            return serve_file_below(frontend_dir, segments);
        } catch (const http::HttpError& failure) {
            // Only a missing file falls back to the document; a 400 or 403 is rethrown, so a bad
            // path is never answered with the page.
            if (failure.status() != 404) throw;
        }
    }
    return file_response(index);
}

} // namespace qx::server
