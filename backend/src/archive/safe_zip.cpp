/*
 * Opens a zip package through libzip, either from a memory buffer or from a window of an open
 * file, with libzip's consistency checks on, and turns any unusable input into ZipRefused with a
 * message for the user. `entries` checks every entry's name, file type, uniqueness and declared
 * size before anything is written. `read` streams one entry and counts its bytes against the
 * declared size, and `extract` and `make_directories` create only real directories and new files.
 * `unzip_safely` ties these together: it lists and checks all entries once, then creates
 * directories or extracts files in archive order.
 */
#include "archive/safe_zip.h"

#include "common/utf8.h"
#include "store/file_descriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>

namespace qx::archive {
namespace {

namespace fs = std::filesystem;

// Closes an entry opened by zip_fopen_index when its EntryPtr goes out of scope, including when
// `read` throws partway through the data.
struct EntryCloser {
    void operator()(zip_file_t* file) const noexcept { zip_fclose(file); }
};
using EntryPtr = std::unique_ptr<zip_file_t, EntryCloser>;

// Every refusal in this file is a ZipRefused, so callers can tell an unusable package apart from
// other failures such as std::system_error.
[[noreturn]] void refuse(const std::string& reason) {
    throw ZipRefused(reason);
}

std::string in_quotes(const std::string& name) {
    return "\"" + name + "\"";
}

// The name's path segments (empty ones dropped); refuses names that could leave the
// destination here or in another unpacker.
std::vector<std::string> safe_segments(const std::string& name) {
    // This is checked first, so that every later message can quote the name as text.
    if (!is_valid_utf8(name))
        refuse("A zip entry has a name that is not UTF-8 text; rename the file and pack again");
    // A leading "/" makes the path absolute. Backslashes and colons are refused wherever they
    // appear, because other unpackers read them as separators or drive letters, as in "a\..\b" or
    // "C:x".
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find(':') != std::string::npos)
        refuse("The zip entry " + in_quotes(name) +
               " has an unsafe path (absolute, \"..\" or drive letters)");
    std::vector<std::string> segments;
    std::size_t start = 0;
    // The loop runs while `start` is no greater than the size, so the text after the last "/"
    // still counts as a segment. Tracing "a//b/": it yields "a", then "", which is dropped, then
    // "b", then "" at start 5, which is dropped; at start 6 the loop stops.
    while (start <= name.size()) {
        auto end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        std::string segment = name.substr(start, end - start);
        if (segment == "." || segment == "..")
            refuse("The zip entry " + in_quotes(name) +
                   " has an unsafe path (\".\" or \"..\" parts)");
        if (!segment.empty()) segments.push_back(std::move(segment));
        start = end + 1;
    }
    if (segments.empty())
        refuse("The zip entry " + in_quotes(name) + " has an unsafe path (empty)");
    return segments;
}

// Unix file type from the entry's external attributes; 0 when none is recorded.
mode_t entry_mode(zip_t* archive, zip_uint64_t index) {
    // Unix packers store st_mode in the upper 16 bits of the external attributes. For example,
    // 0x81ED0000 gives 0100755, a regular file with execute bits. Entries that have no attributes
    // or come from other systems give 0.
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0 ||
        system != ZIP_OPSYS_UNIX)
        return 0;
    return static_cast<mode_t>(attributes >> 16);
}

// A single write may take fewer bytes than it was given, so the loop goes on from where it
// stopped. EINTR is retried, and any other error refuses the entry with the system's error text.
void write_all(int fd, std::string_view chunk, const std::string& name) {
    while (!chunk.empty()) {
        auto n = ::write(fd, chunk.data(), chunk.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            refuse("The zip entry " + in_quotes(name) +
                   " cannot be written: " + std::strerror(errno));
        }
        chunk.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

// The buffer source is created with freep 0, so libzip never frees the bytes; this is why the
// caller must keep them alive.
SafeZip::SafeZip(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // If the source cannot be created, it is null, and `open` refuses it with the same message as
    // an archive that is not a zip.
    open(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error), &error);
}

SafeZip::SafeZip(const FileWindow& package) {
    // libzip reads through a stream of its own (closed with the source); it seeks before
    // every read, and everything else reads the file with pread, so sharing is safe.
    const int fd = ::dup(package.fd());
    FILE* stream = fd >= 0 ? ::fdopen(fd, "rb") : nullptr;
    if (!stream) {
        // fdopen failed, so no stream owns the duplicate yet; it has to be closed here.
        if (fd >= 0) ::close(fd);
        throw std::system_error(errno, std::generic_category(), "cannot read the package");
    }
    zip_error_t error;
    zip_error_init(&error);
    // The source covers only package.size() bytes, starting at package.offset(), so libzip never
    // sees data outside the window.
    zip_source_t* source = zip_source_filep_create(
        stream, package.offset(), static_cast<zip_int64_t>(package.size()), &error);
    // With no source, nothing has taken over the stream, so it is closed here, and `open` then
    // refuses the package.
    if (!source) ::fclose(stream);
    open(source, &error);
}

// ZIP_CHECKCONS makes libzip check the archive's central directory more strictly when it opens it.
// If the open fails, libzip has not taken the source, so it is freed here. The error is released
// on both paths.
void SafeZip::open(zip_source_t* source, zip_error_t* error) {
    zip_t* archive =
        source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, error) : nullptr;
    zip_error_fini(error);
    if (!archive) {
        if (source) zip_source_free(source);
        refuse("The file is not a zip archive");
    }
    // The archive is released with zip_discard, which closes it without writing anything back, as
    // fits read-only use.
    m_archive.reset(archive);
}

std::vector<ZipEntry> SafeZip::entries(const ZipLimits& limits) const {
    zip_t* archive = m_archive.get();
    // The entry count is checked before any entry is read, so an archive with too many entries is
    // refused without statting any of them.
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) refuse("The zip archive is damaged");
    if (static_cast<std::uint64_t>(count) > limits.max_entries)
        refuse("The zip archive has too many entries (" + std::to_string(count) + ", at most " +
               std::to_string(limits.max_entries) + ")");
    std::vector<ZipEntry> entries;
    // Entries are keyed by their segment lists, not their raw names. So "a/b", "a//b" and "a/b/"
    // all collide, and so do a file and a directory at the same path.
    std::set<std::vector<std::string>> seen;
    std::uint64_t total = 0;
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        zip_stat_t stat;
        zip_stat_init(&stat);
        // An entry is usable only if both its name and its size are known.
        if (zip_stat_index(archive, index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME) ||
            !(stat.valid & ZIP_STAT_SIZE))
            refuse("The zip archive is damaged: entry " + std::to_string(index) +
                   " cannot be read");
        // safe_segments sees the raw name, trailing "/" included; it drops the empty last segment
        // itself.
        ZipEntry entry{index, stat.name, safe_segments(stat.name), stat.size};
        // Packers that record only permission bits (no file type) write plain files.
        const mode_t mode = entry_mode(archive, index);
        // A file type is refused only if one is recorded and it is neither a regular file nor a
        // directory. A symlink (0120777) is refused; mode 0 passes.
        if ((mode & S_IFMT) != 0 && !S_ISREG(mode) && !S_ISDIR(mode))
            refuse("The zip entry " + in_quotes(entry.name) +
                   " is a link or special file; links are not allowed");
        // An entry is a directory if its name ends in "/" or its recorded mode says so.
        entry.directory = entry.name.ends_with('/') || S_ISDIR(mode);
        // This uses the owner's execute bit. Without Unix attributes the bit is 0, so the file is
        // unpacked with mode 0644.
        entry.executable = (mode & S_IXUSR) != 0;
        while (entry.name.ends_with('/'))
            entry.name.pop_back();
        if (!seen.insert(entry.segments).second)
            refuse("The zip entry " + in_quotes(entry.name) + " is listed twice");
        // Directories count toward neither limit. With the default limits, three files of exactly
        // 200 MiB each pass the per-file check, because it refuses only sizes above the limit. The
        // running total then reaches 600 MiB at the third file, which is above 500 MiB, so the
        // third file is refused.
        if (!entry.directory) {
            if (entry.size > limits.max_entry_bytes)
                refuse("The zip entry " + in_quotes(entry.name) + " is too large (at most " +
                       std::to_string(limits.max_entry_bytes) + " bytes)");
            total += entry.size;
            if (total > limits.max_total_bytes)
                refuse("The zip archive is too large when unpacked (at most " +
                       std::to_string(limits.max_total_bytes) + " bytes)");
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The 64 KiB buffer is reused on every pass, so each view handed to the sink is valid only during
// that call.
void SafeZip::read(const ZipEntry& entry, const std::function<void(std::string_view)>& sink) const {
    EntryPtr file(zip_fopen_index(m_archive.get(), entry.index, 0));
    if (!file)
        refuse("The zip entry " + in_quotes(entry.name) +
               " cannot be read: " + zip_strerror(m_archive.get()));
    std::vector<char> buffer(64 * 1024);
    std::uint64_t read_total = 0;
    for (;;) {
        // zip_fread returns 0 at the end of the data and a negative count on a read error.
        const zip_int64_t n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) refuse("The zip entry " + in_quotes(entry.name) + " is damaged");
        if (n == 0) break;
        read_total += static_cast<std::uint64_t>(n);
        // The declared size was checked against the limits; data beyond it is a forgery.
        if (read_total > entry.size)
            refuse("The zip entry " + in_quotes(entry.name) + " is larger than declared");
        sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    // The stream ended before it reached the declared size.
    if (read_total != entry.size)
        refuse("The zip entry " + in_quotes(entry.name) + " is shorter than declared");
}

// The last segment is the file's own name, so only the segments before it become directories. For
// [deploy, guide.md], this creates destination/deploy and then opens destination/deploy/guide.md.
// safe_segments never returns an empty list, so size() - 1 cannot wrap around.
void SafeZip::extract(const ZipEntry& entry, const fs::path& destination) const {
    make_directories(destination, entry.segments, entry.segments.size() - 1);
    fs::path target = destination;
    for (const auto& segment : entry.segments)
        target /= segment;
    // O_EXCL and O_NOFOLLOW: never write through something already there.
    store::FileDescriptor fd(::open(target.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    entry.executable ? 0755 : 0644));
    // The open fails with EEXIST if anything, including a link, is already at the target path.
    if (fd.get() < 0)
        refuse("The zip entry " + in_quotes(entry.name) +
               " cannot be unpacked: " + std::strerror(errno));
    // Each chunk goes straight from `read` to the file. A refusal partway through leaves a partly
    // written file behind.
    read(entry, [&](std::string_view chunk) { write_all(fd.get(), chunk, entry.name); });
    // The result of close is checked because write errors can be reported only when the file is
    // closed.
    if (fd.close() != 0)
        refuse("The zip entry " + in_quotes(entry.name) +
               " cannot be written: " + std::strerror(errno));
}

// All entries are checked before anything is created, so a refused listing writes nothing. A file
// that comes before its directory's own entry still works: `extract` creates the parent
// directories, and the later directory entry finds them through EEXIST.
void unzip_safely(std::string_view package, const fs::path& destination, const ZipLimits& limits) {
    const SafeZip zip(package);
    for (const auto& entry : zip.entries(limits)) {
        if (entry.directory)
            make_directories(destination, entry.segments, entry.segments.size());
        else
            zip.extract(entry, destination);
    }
}

// An existing path is accepted (EEXIST), but lstat then confirms that it is a real directory. For
// example, if a file "a" is followed by "a/b", creating "a" gives EEXIST, lstat finds a regular
// file, and the entry is refused; the duplicate check misses this, because [a] and [a, b] differ.
void make_directories(const fs::path& destination, const std::vector<std::string>& segments,
                      std::size_t count) {
    fs::path dir = destination;
    for (std::size_t i = 0; i < count; ++i) {
        dir /= segments[i];
        if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            refuse("The directory " + in_quotes(segments[i]) +
                   " cannot be created: " + std::strerror(errno));
        struct stat info {};
        // Only directories made here can be there: links are never written.
        if (::lstat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
            refuse(in_quotes(segments[i]) + " is both a file and a directory");
    }
}

} // namespace qx::archive
