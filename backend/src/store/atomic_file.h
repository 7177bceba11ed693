// Whole-file writes that never leave a half-written file: the bytes go to a temporary
// file in the same directory, are flushed to disk, and replace the target by rename.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>
#include <sys/types.h>

namespace qx::store {

// Writes `bytes` to `path` atomically (temp file, fsync, rename, fsync of the directory).
// Creates missing parent directories. An existing file keeps its mode; a new one gets
// `new_file_mode`. Throws std::system_error on failure; the old content of `path`, if any,
// is then untouched.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                       mode_t new_file_mode = 0644);

// The same for content that is produced in pieces: `produce` hands each piece to the sink it
// is given. An exception from `produce` leaves `path` untouched and is passed on.
using ChunkSink = std::function<void(std::string_view)>;
void write_file_atomic(const std::filesystem::path& path,
                       const std::function<void(const ChunkSink&)>& produce,
                       mode_t new_file_mode = 0644);

// Removes below `root` the temporary files that writes cut short (a crash, a kill) left
// behind: ".{name}.partial-XXXXXX", and ".{name}.XXXXXX" beside an existing {name} (the
// earlier naming). Symbolic links are not followed. Answers how many were removed.
std::size_t remove_interrupted_writes(const std::filesystem::path& root);

} // namespace qx::store
