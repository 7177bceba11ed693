/*
 * Copies the packaged sidecar executable and its _internal runtime tree into the app data
 * directory and returns the path of the copied executable. extract_backend_bundle decides what
 * happens. Without a packaged runtime it treats the run as development mode and returns nothing.
 * An existing copy whose executable size matches is reused. Anything else goes to copy_bundle,
 * which copies the executable, replaces the runtime tree and marks libraries executable. Every
 * file lands through copy_file_with_mode as a uniquely named temporary that is then renamed over
 * the destination.
 */
#include "supervisor/bundle.h"

#include "supervisor/unique_fd.h"
#include "supervisor/utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace fs = std::filesystem;

namespace orvanta {

namespace {

// An unreadable size counts as 0, so it never matches a real executable by accident.
std::uintmax_t size_or_zero(const fs::path& path) {
    // Missing files, directories and permission errors all give 0.
    std::error_code error;
    std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

// Example: "libx.so", "libx.so.1.2" and "libx.dylib" match, "x.sock" does not, and "a.so.txt"
// does, because it contains ".so.".
bool is_library_name(const std::string& name) {
    auto ends_with = [&](std::string_view suffix) { return name.ends_with(suffix); };
    return ends_with(".so") || name.find(".so.") != std::string::npos || ends_with(".dylib");
}

std::error_code last_error() {
    // Reads errno when called, so it must run right after the failing call.
    return {errno, std::generic_category()};
}

// Keeps writing after short writes and retries on EINTR. A write of zero bytes counts as failure,
// so the loop cannot spin forever.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// Copies through a 64 KiB stack buffer until end of file. The first read or write error ends the
// copy and is returned.
std::error_code copy_contents(int from, int to) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t count = ::read(from, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return last_error();
        if (count == 0) return {};
        if (!write_all(to, buffer, static_cast<std::size_t>(count))) return last_error();
    }
}

// Content and permission bits, replacing the destination; a symbolic link is copied as its
// target. Descriptors close on exec and the copy lands by rename: the web view starts helper
// processes at any moment, and one that inherited a write descriptor would keep the new
// executable "busy" (ETXTBSY) for its whole life.
std::error_code copy_file_with_mode(const fs::path& source, const fs::path& destination) {
    UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    // fstat on the open descriptor gives the mode of the file actually read, which for a link is
    // its target.
    if (!in.valid() || ::fstat(in.get(), &info) != 0) return last_error();

    // A name of its own: another host copying at the same moment must not truncate ours.
    std::string partial = destination.string() + ".partial-XXXXXX";
    UniqueFd out(::mkostemp(partial.data(), O_CLOEXEC));
    if (!out.valid()) return last_error();
    std::error_code error = copy_contents(in.get(), out.get());
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
    // The mode is set before the rename, so the file appears with it.
    if (!error && ::fchmod(out.get(), info.st_mode & 07777) != 0) error = last_error();
    if (!error && ::close(out.release()) != 0) error = last_error();
    if (!error && ::rename(partial.c_str(), destination.c_str()) != 0) error = last_error();
    // After any failure the temporary file is removed and the destination is left as it was.
    if (error) ::unlink(partial.c_str());
    return error;
}

constexpr auto executable_mode = fs::perms::owner_all | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read |
                                 fs::perms::others_exec; // 0755

// Steps that may fail once the copy has begun; the reason is not reported further.
Result<fs::path> copy_bundle(const fs::path& packaged_executable, const fs::path& packaged_runtime,
                             const DataPaths& target) {
    // A missing executable is reported before any directory is created.
    if (!path_exists(packaged_executable)) {
        return Error{"Sidecar executable not found at " + quoted(packaged_executable)};
    }
    spdlog::info("Extracting sidecar bundle to {}", quoted(target.sidecar_dir));
    std::error_code error;
    fs::create_directories(target.sidecar_dir, error);
    if (error) return Error{error.message()};

    spdlog::info("Copying sidecar executable to: {}", quoted(target.extracted_executable));
    if ((error = copy_file_with_mode(packaged_executable, target.extracted_executable))) {
        return Error{error.message()};
    }
    // The copied executable gets 0755 whatever the source mode was.
    fs::permissions(target.extracted_executable, executable_mode, error);
    if (error) return Error{error.message()};

    // The old tree is removed before the new copy, so files dropped from the package do not stay
    // behind.
    if (path_exists(target.extracted_runtime)) {
        spdlog::info("Removing old _internal directory");
        fs::remove_all(target.extracted_runtime, error);
        if (error) return Error{error.message()};
    }
    spdlog::info("Copying _internal directory to: {}", quoted(target.extracted_runtime));
    if ((error = copy_dir_recursive(packaged_runtime, target.extracted_runtime))) {
        return Error{error.message()};
    }
    // Runs after the copy, since copy_file_with_mode reproduces the source modes.
    if ((error = make_libraries_executable(target.extracted_runtime))) {
        return Error{error.message()};
    }
    spdlog::info("Sidecar bundle extracted successfully");
    return target.extracted_executable;
}

} // namespace

bool path_exists(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

ResourcePaths resource_paths(const fs::path& resource_dir) {
    // The third path, binaries/_internal, is the one read as packaged_runtime.
    return {resource_dir / "_up_" / "solutions", resource_dir / "_up_" / "frontend" / "dist",
            resource_dir / "binaries" / "_internal"};
}

DataPaths data_paths(const fs::path& app_data_dir) {
    // Example: for "/d" the results are "/d/solutions_updates", "/d/sidecar", "/d/sidecar/"
    // followed by backend_executable_name, and "/d/sidecar/_internal".
    fs::path sidecar = app_data_dir / "sidecar";
    return {app_data_dir / "solutions_updates", sidecar, sidecar / backend_executable_name,
            sidecar / "_internal"};
}

std::string quoted(const fs::path& path) {
    std::string text = "\"";
    for (char c : path.string()) {
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            text += "\\\"";
            break;
        case '\\':
            text += "\\\\";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        case '\0':
            text += "\\0";
            break;
        default:
            if (byte < 0x20 || byte == 0x7F) {
                char escaped[12];
                std::snprintf(escaped, sizeof escaped, "\\u{%x}", byte);
                text += escaped;
            } else {
                text += c;
            }
        }
    }
    return replace_invalid_utf8(text) + "\"";
}

Result<std::optional<fs::path>> extract_backend_bundle(const AppHandle& app) {
    std::optional<fs::path> resource_dir = app.resource_dir();
    // A missing resource directory is an error, while a missing runtime only means development
    // mode.
    if (!resource_dir) return Error{"Failed to get resource directory"};
    fs::path packaged_runtime = resource_paths(*resource_dir).packaged_runtime;
    if (!path_exists(packaged_runtime)) {
        spdlog::info("_internal not found in resources (development mode)");
        return std::optional<fs::path>{};
    }
    std::optional<fs::path> own_executable = app.executable_path();
    // With no executable path the result is empty, as in development mode.
    if (!own_executable) return std::optional<fs::path>{};
    std::optional<fs::path> app_data_dir = app.app_data_dir();
    if (!app_data_dir) return Error{"Failed to get app data directory"};

    DataPaths target = data_paths(*app_data_dir);
    // The packaged executable is looked for beside the host's own executable, not in the resource
    // directory.
    fs::path packaged_executable = own_executable->parent_path() / backend_executable_name;
    // The size is the only version criterion: contents and timestamps are not compared.
    if (path_exists(target.extracted_executable) && path_exists(target.extracted_runtime)) {
        std::uintmax_t packaged_size = size_or_zero(packaged_executable);
        std::uintmax_t extracted_size = size_or_zero(target.extracted_executable);
        if (packaged_size == extracted_size) {
            spdlog::info("Sidecar already extracted at {} (version matches)",
                         quoted(target.sidecar_dir));
            return std::optional<fs::path>{target.extracted_executable};
        }
        spdlog::info("Sidecar version mismatch detected (size: {} vs {}), re-extracting",
                     packaged_size, extracted_size);
    }
    Result<fs::path> copied = copy_bundle(packaged_executable, packaged_runtime, target);
    // A failed copy yields the same empty optional as development mode, not an Error.
    if (!copied) return std::optional<fs::path>{};
    return std::optional<fs::path>{copied.value()};
}

// Copies depth-first and stops at the first error. Files already in the destination are replaced,
// and files that only exist there are kept.
std::error_code copy_dir_recursive(const fs::path& source, const fs::path& destination) {
    std::error_code error;
    fs::create_directories(destination, error);
    if (error) return error;
    fs::directory_iterator entries(source, error);
    // increment(error) does not throw. An iteration error ends the loop and is returned.
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        fs::path target = destination / entry.path().filename();
        // Decided without following links: a link is copied as the file it points to.
        fs::file_status status = entry.symlink_status(error);
        if (error) return error;
        // Anything that is not itself a directory, links included, goes through
        // copy_file_with_mode.
        error = fs::is_directory(status) ? copy_dir_recursive(entry.path(), target)
                                         : copy_file_with_mode(entry.path(), target);
        if (error) return error;
    }
    return error;
}

// Walks the tree and sets 0755 on each file whose name looks like a shared library. Other files
// keep their mode, and the first error stops the walk.
std::error_code make_libraries_executable(const fs::path& directory) {
    std::error_code error;
    fs::directory_iterator entries(directory, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const fs::directory_entry& entry = *entries;
        // status follows links. A link to a directory is therefore descended, and a library-named
        // link changes its target's mode.
        fs::file_status status = entry.status(error);
        if (error) return error;
        if (fs::is_directory(status)) {
            error = make_libraries_executable(entry.path());
        } else if (is_library_name(entry.path().filename().string())) {
            fs::permissions(entry.path(), executable_mode, error);
        }
        if (error) return error;
    }
    return error;
}

} // namespace orvanta
