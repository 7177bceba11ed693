// Puts one downloaded solution package into the content-updates directory. The package
// must match its digest, unpack safely and load as a solution with the expected id before
// it replaces the installed copy; the replacement is one atomic rename, so readers see
// either the old or the new solution, never a mixture. Any failure leaves the directory
// as it was.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qx::content_updates {

// The package was refused (digest, zip, or solution content); nothing was changed.
class InstallError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `package` holds either solution.yaml at its top or one directory that holds it.
void install_package(const std::filesystem::path& updates_dir, const std::string& solution_id,
                     std::string_view package, const std::string& expected_sha256);

// Removes staging directories a crash may have left behind.
void remove_stale_staging(const std::filesystem::path& updates_dir);

} // namespace qx::content_updates
