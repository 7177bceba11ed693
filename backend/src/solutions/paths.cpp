/*
 * Maps a request's relative path to an existing regular file inside the solution directory. It
 * delegates containment to security::resolve_inside and then checks the file type, reporting
 * failures as HTTP 400 or 404.
 */
#include "solutions/paths.h"

#include "security/safe_path.h"
#include "server/http.h"

namespace qx::solutions {

std::filesystem::path resolve_solution_file(const std::filesystem::path& solution_dir,
                                            const std::string& relative) {
    if (relative.empty()) throw http::HttpError(400, "A file path is required");
    const auto resolved = security::resolve_inside(solution_dir, relative);
    if (resolved.check != security::PathCheck::inside)
        throw http::HttpError(400,
                              "Path \"" + relative + "\" is not inside the solution directory");
    std::error_code error;
    // The error_code overload does not throw, so stat failures, directories and missing paths all
    // give 404.
    if (!std::filesystem::is_regular_file(resolved.path, error))
        throw http::HttpError(404, "File \"" + relative + "\" not found");
    return resolved.path;
}

} // namespace qx::solutions
