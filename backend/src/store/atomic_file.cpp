/*
 * Replaces a file's content without exposing a half-written state and sweeps up temporaries that
 * interrupted writes left behind. The byte overload wraps its bytes in a one-chunk producer. The
 * producer overload creates a hidden sibling with mkostemp and gives it the target's mode. It
 * streams chunks through write_all, then flushes, closes and renames the sibling over the target,
 * and finally flushes the directory. Any exception before the rename removes the temporary file.
 * remove_interrupted_writes recognises leftovers only by their name, through is_interrupted_write.
 */
#include "store/atomic_file.h"

#include "store/file_descriptor.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace qx::store {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

// A write may accept fewer bytes than asked, so the loop continues with the rest; EINTR retries,
// and any other error throws with errno.
void write_all(int fd, std::string_view bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("cannot write", path);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

constexpr std::string_view kPartialMark = ".partial-";
constexpr std::size_t kRandomLength = 6; // mkostemp's XXXXXX

bool is_random_suffix(std::string_view text) {
    return text.size() == kRandomLength &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isalnum(c & 0xff); });
}

// ".{name}.partial-XXXXXX", or ".{name}.XXXXXX" when {name} exists beside it.
bool is_interrupted_write(const std::filesystem::path& file) {
    const auto name = file.filename().string();
    // The shortest accepted name is nine characters, such as ".a.b1C2d3": a dot, a one-character
    // name, a dot and six random characters.
    if (name.size() < 2 + 1 + kRandomLength || name.front() != '.') return false;
    const std::string_view rest(name.data() + 1, name.size() - 1);
    if (!is_random_suffix(rest.substr(rest.size() - kRandomLength))) return false;
    const auto stem = rest.substr(0, rest.size() - kRandomLength);
    // For the current form the stem only needs something before ".partial-", so
    // ".x.partial-Ab12Cd" qualifies.
    if (stem.ends_with(kPartialMark)) return stem.size() > kPartialMark.size();
    if (!stem.ends_with('.') || stem.size() < 2) return false;
    std::error_code error;
    // The older form counts only when the file it was named after exists, e.g. ".a.b1C2d3" with
    // "a" beside it.
    return std::filesystem::exists(file.parent_path() / stem.substr(0, stem.size() - 1), error);
}

} // namespace

std::size_t remove_interrupted_writes(const std::filesystem::path& root) {
    std::size_t removed = 0;
    std::error_code error;
    // Iteration stops at the first directory error, so an unreadable subtree ends the sweep early.
    for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        // Per-entry errors are ignored; only regular files that are not symlinks are removed, and
        // only successful removals are counted.
        if (it->is_regular_file(ignored) && !it->is_symlink(ignored) &&
            is_interrupted_write(it->path()) && std::filesystem::remove(it->path(), ignored))
            ++removed;
    }
    return removed;
}

void write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                       mode_t new_file_mode) {
    write_file_atomic(
        path, [bytes](const ChunkSink& sink) { sink(bytes); }, new_file_mode);
}

void write_file_atomic(const std::filesystem::path& path,
                       const std::function<void(const ChunkSink&)>& produce, mode_t new_file_mode) {
    // A bare file name has an empty parent, which would give an empty directory to create and to
    // open for the final fsync.
    std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
    std::filesystem::create_directories(directory);

    std::string temp_name =
        (directory / ("." + path.filename().string() + std::string(kPartialMark) + "XXXXXX"))
            .string();
    // mkostemp replaces the XXXXXX in temp_name in place, which is why temp_path is taken only
    // after this call.
    FileDescriptor file(::mkostemp(temp_name.data(), O_CLOEXEC));
    if (file.get() < 0) fail("cannot create temporary file for", path);
    std::filesystem::path temp_path = temp_name;
    try {
        // mkostemp creates 0600; keep an existing file's mode, else the one asked for.
        struct stat existing {};
        mode_t mode =
            ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : new_file_mode;
        if (::fchmod(file.get(), mode) != 0) fail("cannot set mode of", temp_path);
        produce([&](std::string_view bytes) { write_all(file.get(), bytes, temp_path); });
        if (::fsync(file.get()) != 0) fail("cannot flush", temp_path);
        if (file.close() != 0) fail("cannot close", temp_path);
        // The rename replaces the target in a single step within one directory, so readers see
        // either the old content or the new one.
        if (::rename(temp_path.c_str(), path.c_str()) != 0) fail("cannot replace", path);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove(temp_path, ignored);
        throw;
    }
    // The rename itself is durable only once the directory entry is flushed.
    FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // By this point the target already holds the new content, so an exception thrown here no
    // longer means the old content is in place.
    if (dir.get() < 0 || ::fsync(dir.get()) != 0) fail("cannot flush directory of", path);
}

} // namespace qx::store
