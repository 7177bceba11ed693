/*
 * Unpacks an in-memory zip one entry at a time. open_archive wraps the buffer in a libzip source
 * opened read-only with consistency checks. unzip_safely then stats each entry and rejects unsafe
 * or repeated names, link or special-file types, and sizes over the limits. It creates parent
 * directories through make_directories and streams each file through write_entry. Because each
 * entry is checked and written before the next is looked at, a late refusal leaves earlier entries
 * on disk.
 */
#include "content_updates/safe_unzip.h"

#include "store/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace qx::content_updates {
namespace {

namespace fs = std::filesystem;

struct ArchiveCloser {
    // zip_discard closes without writing anything back, which suits an archive opened only for
    // reading.
    void operator()(zip_t* archive) const noexcept { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using ArchivePtr = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryPtr = std::unique_ptr<zip_file_t, EntryCloser>;
using store::FileDescriptor;

ArchivePtr open_archive(std::string_view package) {
    zip_error_t error;
    zip_error_init(&error);
    // Flag 0 tells libzip not to free the buffer. `package` must therefore stay alive as long as
    // the archive, which holds within unzip_safely's single call.
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    if (!source) {
        std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw UnzipError("cannot read the package: " + message);
    }
    // ZIP_CHECKCONS asks libzip to check the archive's consistency when opening. An open that
    // fails leaves the source with the caller, hence zip_source_free below.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!archive) {
        zip_source_free(source);
        std::string message = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw UnzipError("the package is not a valid zip file: " + message);
    }
    zip_error_fini(&error);
    return ArchivePtr(archive);
}

// The entry's path segments; UnzipError for names that could leave the destination.
std::vector<std::string> safe_segments(const std::string& name) {
    // Refuses names starting with '/', or containing a backslash, a colon (as in a drive letter)
    // or a NUL byte, before splitting.
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find(':') != std::string::npos || name.find('\0') != std::string::npos)
        throw UnzipError("refused entry \"" + name + "\": not a plain relative path");
    std::vector<std::string> segments;
    std::size_t start = 0;
    // The `<=` lets the text after the last '/' be read as a segment. Empty segments are dropped:
    // "docs//x/" gives {"docs", "x"}, while "docs/./x" is refused.
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string segment = name.substr(start, end - start);
        if (segment == "." || segment == "..")
            throw UnzipError("refused entry \"" + name + "\": it names . or ..");
        if (!segment.empty()) segments.push_back(std::move(segment));
        start = end + 1;
    }
    if (segments.empty()) throw UnzipError("refused entry \"" + name + "\": empty name");
    return segments;
}

// Unix file type from the entry's external attributes; regular file when none is recorded.
mode_t entry_mode(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Only entries recorded as Unix carry a mode, in the upper 16 bits of the external attributes.
    // Others, and a failed lookup, give 0, which the caller treats as a plain file, or as a
    // directory when the name ends in '/'.
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 ||
        system != ZIP_OPSYS_UNIX)
        return 0;
    return static_cast<mode_t>(attributes >> 16);
}

void write_entry(zip_t* archive, zip_uint64_t index, const fs::path& target, std::uint64_t declared,
                 bool executable, const std::string& name) {
    EntryPtr entry(zip_fopen_index(archive, index, 0));
    if (!entry) throw UnzipError("cannot read entry \"" + name + "\": " + zip_strerror(archive));
    // O_EXCL and O_NOFOLLOW: never write through something already there.
    FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             executable ? 0755 : 0644));
    if (fd.get() < 0) throw UnzipError("cannot create \"" + name + "\": " + std::strerror(errno));
    std::vector<char> buffer(64 * 1024);
    std::uint64_t written = 0;
    while (true) {
        zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
        if (got < 0)
            throw UnzipError("entry \"" + name +
                             "\" is damaged: " + zip_file_strerror(entry.get()));
        if (got == 0) break;
        written += static_cast<std::uint64_t>(got);
        // The declared size was checked against the limits; data beyond it is a forgery.
        if (written > declared) throw UnzipError("entry \"" + name + "\" is larger than declared");
        // Loops because write may store fewer bytes than asked. EINTR retries the same remainder.
        for (zip_int64_t done = 0; done < got;) {
            auto n = ::write(fd.get(), buffer.data() + done, static_cast<std::size_t>(got - done));
            if (n < 0) {
                if (errno == EINTR) continue;
                throw UnzipError("cannot write \"" + name + "\": " + std::strerror(errno));
            }
            done += n;
        }
    }
    // Together with the check inside the loop, the file ends with exactly the size that was
    // counted against the limits.
    if (written != declared) throw UnzipError("entry \"" + name + "\" is shorter than declared");
    // The close result is checked because a delayed write error can first appear there.
    if (fd.close() != 0) throw UnzipError("cannot write \"" + name + "\": " + std::strerror(errno));
}

// Creates the first `count` segments, one level at a time under `destination`: all segments for a
// directory entry, all but the last for a file.
void make_directories(const fs::path& destination, const std::vector<std::string>& segments,
                      std::size_t count) {
    fs::path dir = destination;
    for (std::size_t i = 0; i < count; ++i) {
        dir /= segments[i];
        // EEXIST is accepted because many entries share parents. lstat, which does not follow
        // links, then confirms the path is a real directory.
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            throw UnzipError("cannot create directory \"" + segments[i] +
                             "\": " + std::strerror(errno));
        struct stat info {};
        // Only directories this function made can be there: no links were ever written.
        if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            throw UnzipError("\"" + segments[i] + "\" is both a file and a directory");
    }
}

} // namespace

void unzip_safely(std::string_view package, const fs::path& destination,
                  const UnzipLimits& limits) {
    auto archive = open_archive(package);
    zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (count < 0) throw UnzipError("cannot list the package's entries");
    // The entry count is checked before anything is written.
    if (static_cast<std::uint64_t>(count) > limits.max_entries)
        throw UnzipError("the package has " + std::to_string(count) + " entries; at most " +
                         std::to_string(limits.max_entries) + " are allowed");

    std::uint64_t total = 0;
    std::set<std::string> seen;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
            !(stat.valid & ZIP_STAT_SIZE))
            throw UnzipError("cannot read entry " + std::to_string(index));
        const std::string name = stat.name;
        const auto segments = safe_segments(name);
        std::string normalised;
        // The normalised form makes "a/b" and "a//b/" the same key, so such a pair is refused as
        // listed twice.
        for (const auto& segment : segments)
            normalised += "/" + segment;
        if (!seen.insert(normalised).second)
            throw UnzipError("refused entry \"" + name + "\": listed twice");

        const mode_t mode = entry_mode(archive.get(), index);
        // A trailing '/' or a Unix directory mode marks a directory entry.
        const bool is_directory = name.back() == '/' || S_ISDIR(mode);
        // Mode 0 (no type recorded) passes. Any recorded type other than regular file or
        // directory, such as a symbolic link, is refused.
        if (mode != 0 && !S_ISREG(mode) && !S_ISDIR(mode))
            throw UnzipError("refused entry \"" + name +
                             "\": links and special files are not allowed");
        if (is_directory) {
            // Directory entries count toward neither size limit.
            make_directories(destination, segments, segments.size());
            continue;
        }
        // stat.size is the declared uncompressed size. write_entry holds the data to it, so these
        // limits also hold for what lands on disk.
        if (stat.size > limits.max_entry_bytes)
            throw UnzipError("entry \"" + name + "\" is larger than " +
                             std::to_string(limits.max_entry_bytes) + " bytes");
        // Summed before writing. With the default 500 MiB total, entries of 300 and 250 MiB fail
        // at the second before its data is read, though the first is already written.
        total += stat.size;
        if (total > limits.max_total_bytes)
            throw UnzipError("the package unpacks to more than " +
                             std::to_string(limits.max_total_bytes) + " bytes");
        make_directories(destination, segments, segments.size() - 1);
        fs::path target = destination;
        for (const auto& segment : segments)
            target /= segment;
        // Owner-execute decides the file mode; entries with no recorded mode are never executable.
        write_entry(archive.get(), index, target, stat.size, (mode & S_IXUSR) != 0, name);
    }
}

} // namespace qx::content_updates
