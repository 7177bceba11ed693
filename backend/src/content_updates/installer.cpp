#include "content_updates/installer.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>

#include <spdlog/spdlog.h>

#include "archive/safe_zip.h"
#include "content_updates/digest.h"
#include "solutions/solution.h"
#include "store/scratch_dir.h"

namespace qx::content_updates {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStagingPrefix = ".incoming-";

// A directory beside the installed solutions (same file system, so renames are atomic),
// hidden from the catalogue by its leading dot, removed with its content when done.
store::ScratchDir make_staging_dir(const fs::path& parent) {
    try {
        return store::make_scratch_dir(parent, std::string(kStagingPrefix));
    } catch (const std::exception& error) {
        throw InstallError(error.what());
    }
}

// The directory holding solution.yaml: the package's top, or its only directory.
fs::path solution_root(const fs::path& unpacked) {
    std::error_code error;
    if (fs::is_regular_file(unpacked / "solution.yaml", error)) return unpacked;
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(unpacked))
        entries.push_back(entry.path());
    if (entries.size() == 1 && fs::is_directory(entries[0], error) &&
        fs::is_regular_file(entries[0] / "solution.yaml", error))
        return entries[0];
    throw InstallError("the package holds no solution.yaml (at its top or in its one folder)");
}

// Swaps the staged copy in with one rename; `staged` then holds the old copy, if any.
void rename_into_place(const fs::path& staged, const fs::path& target) {
    // Exchange when an older copy exists, so the id never points at nothing.
    std::error_code error;
    const bool replace = fs::exists(target, error);
    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(),
                    replace ? RENAME_EXCHANGE : RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        throw InstallError("cannot move the new version into place: " +
                           std::string(std::strerror(errno)));
    // File systems without renameat2 flags: move the old copy aside first, and back if
    // the new one cannot follow. Names with a leading dot never clash with a solution id.
    const fs::path aside = staged.parent_path() / ".previous";
    if (replace) fs::rename(target, aside);
    try {
        fs::rename(staged, target);
    } catch (const fs::filesystem_error&) {
        if (replace) fs::rename(aside, target);
        throw;
    }
    if (replace) fs::rename(aside, staged);
}

} // namespace

void install_package(const fs::path& updates_dir, const std::string& solution_id,
                     std::string_view package, const std::string& expected_sha256) {
    if (sha256_hex(package) != expected_sha256)
        throw InstallError("the download does not match its SHA-256 digest");

    std::error_code error;
    fs::create_directories(updates_dir, error);
    if (error) throw InstallError("cannot create " + updates_dir.string() + ": " + error.message());
    const auto staging = make_staging_dir(updates_dir);
    const fs::path unpacked = staging.path() / ".unpacked";
    fs::create_directory(unpacked, error);
    if (error) throw InstallError("cannot create " + unpacked.string() + ": " + error.message());
    try {
        archive::unzip_safely(package, unpacked);
    } catch (const archive::ZipRefused& refused) {
        throw InstallError(refused.what());
    }

    // The loader insists that the directory is named after the id inside solution.yaml,
    // so a package carrying another solution is refused here.
    const fs::path staged = staging.path() / solution_id;
    try {
        fs::rename(solution_root(unpacked), staged);
        solutions::load_solution(staged, "updates");
    } catch (const fs::filesystem_error& failure) {
        throw InstallError(std::string("cannot stage the package: ") + failure.what());
    } catch (const InstallError&) {
        throw;
    } catch (const std::exception& invalid) {
        throw InstallError(std::string("the package is not a valid solution: ") + invalid.what());
    }
    try {
        rename_into_place(staged, updates_dir / solution_id);
    } catch (const fs::filesystem_error& failure) {
        throw InstallError(std::string("cannot move the new version into place: ") +
                           failure.what());
    }
    // The old copy is now in the staging directory, which goes away with it.
}

void remove_stale_staging(const fs::path& updates_dir) {
    std::error_code error;
    for (fs::directory_iterator it(updates_dir, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->path().filename().string().starts_with(kStagingPrefix)) continue;
        std::error_code ignored;
        fs::remove_all(it->path(), ignored);
        spdlog::info("removed unfinished content update {}", it->path().string());
    }
}

} // namespace qx::content_updates
