/*
 * Implements the save and read commands with plain POSIX file calls. Saving page data checks the
 * Base64 length, decodes the text strictly, checks the decoded size, asks the injected dialog for
 * a path and writes the bytes over whatever is already there. Saving an export first validates the
 * source against the exports root, then copies it to the chosen path. The temporary file is
 * removed after it is copied or after the dialog is declined. Reading opens without blocking,
 * accepts only regular files within the size cap and returns the bytes as a JSON binary value.
 */
#include "file_commands.h"

#include "base64.h"
#include "supervisor/unique_fd.h"
#include "supervisor/utf8.h"
#include "temporary_exports.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fs = std::filesystem;

namespace orvanta {

namespace {

using shell::CommandResult;
using shell::Json;

constexpr const char* too_large = "file too large: max 50 MB";
constexpr const char* read_too_large = "file too large: max 200 MB";
constexpr const char* not_regular = "not a regular file";

// Characters, not bytes: only text longer in bytes than the limit needs counting.
bool longer_than(const std::string& text, std::size_t limit) {
    // A text no longer in bytes than the limit cannot be longer in characters, so counting is
    // skipped.
    if (text.size() <= limit) return false;
    std::size_t characters = 0;
    for (unsigned char c : text)
        characters += (c & 0xc0) != 0x80 ? 1 : 0;
    return characters > limit;
}

Json path_json(const fs::path& path) {
    // Invalid UTF-8 in the path is replaced so that the JSON string holds valid text.
    return Json(replace_invalid_utf8(path.string()));
}

// Creates or truncates `path`; the text is the system's error, empty on success.
std::string write_whole_file(const fs::path& path, std::string_view bytes) {
    // The process umask narrows 0666. O_TRUNC keeps a shorter new file from leaving the old file's
    // tail behind.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::strerror(errno);
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return std::strerror(errno);
        // A partial write drops only what was written, and the loop continues with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

} // namespace

CommandResult save_file(const std::string& filename, const std::string& base64_data,
                        const SaveDialog& dialog) {
    // Checked before decoding, so oversized text is refused before a decoded copy is built.
    if (longer_than(base64_data, max_saved_base64_chars)) return Error{too_large};
    Result<std::string> bytes = decode_base64(base64_data);
    if (!bytes) return Error{"base64 decode error: " + bytes.error()};
    // The character limit allows 16 characters of slack, so the decoded size is checked again
    // against the exact 50 MiB.
    if (bytes.value().size() > max_saved_bytes) return Error{too_large};

    const auto chosen = dialog({filename, std::nullopt});
    // A dismissed dialog rejects, and nothing is written.
    if (!chosen) return Error{"cancelled"};
    if (auto problem = write_whole_file(*chosen, bytes.value()); !problem.empty()) {
        return Error{"write error: " + problem};
    }
    return path_json(*chosen);
}

CommandResult save_exported_zip(const fs::path& src, const fs::path& exports_root,
                                const SaveDialog& dialog) {
    if (Status allowed = check_temporary_export(src, exports_root); !allowed) {
        return Error{"copy error: " + allowed.error()};
    }
    // The check above guarantees a file name, so "solution_export.zip" is never needed.
    const auto chosen = dialog({src.filename().string(), FileFilter{"Zip archive", "*.zip"}});
    if (!chosen) {
        // A declined dialog still deletes the export and resolves with null.
        remove_temporary_export(src);
        return Json();
    }
    std::error_code error;
    fs::copy_file(src, *chosen, fs::copy_options::overwrite_existing, error);
    // A failed copy returns before the removal below, so the temporary export stays for another
    // try.
    if (error) return Error{"copy error: " + error.message()};
    remove_temporary_export(src);
    return path_json(*chosen);
}

CommandResult read_file_bytes(const std::string& path) {
    const auto failed = [&path](const std::string& why) {
        return Error{"read " + path + ": " + why};
    };
    // Non-blocking open: a FIFO would otherwise hold the worker until someone writes to it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) return failed(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return failed(std::strerror(errno));
    // Devices (/dev/zero), pipes and sockets have no end to read up to.
    if (!S_ISREG(info.st_mode)) return failed(not_regular);
    // The stat size is only a first gate; the loop below enforces the cap again on the bytes
    // actually read.
    if (static_cast<std::uintmax_t>(info.st_size) > max_read_bytes) return failed(read_too_large);

    std::vector<std::uint8_t> bytes;
    // Reserving the stat size avoids repeated growth for a file that does not change during the
    // read.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    std::uint8_t buffer[65536];
    for (;;) {
        // For a regular file, O_NONBLOCK does not cut reads short, so the loop ends only at end of
        // file or on an error.
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return failed(std::strerror(errno));
        if (count == 0) break;
        // The file may grow while it is read.
        if (bytes.size() + static_cast<std::size_t>(count) > max_read_bytes)
            return failed(read_too_large);
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    // The bytes are moved into the result, so the buffer is not copied again.
    return Json::binary(std::move(bytes));
}

} // namespace orvanta
