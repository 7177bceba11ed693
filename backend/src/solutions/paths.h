// Files of a solution named by a request. No request path may reach outside the
// solution's directory: not by "..", not by an absolute path, not through a symlink.
#pragma once

#include <filesystem>
#include <string>

namespace qx::solutions {

// Resolves `relative` (already percent-decoded) inside `solution_dir` (canonical).
// Throws http::HttpError 400 for a path that tries to leave the directory and 404 when
// no such regular file exists.
std::filesystem::path resolve_solution_file(const std::filesystem::path& solution_dir,
                                            const std::string& relative);

} // namespace qx::solutions
