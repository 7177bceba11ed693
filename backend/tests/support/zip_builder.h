// Builds zip packages in memory for tests, including ones no honest
// packer would make (links, names with "..").
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace qx::testing {

struct ZipEntry {
    std::string name;
    std::string data;
    mode_t mode = S_IFREG | 0644; // recorded as Unix attributes
};

inline std::string build_zip(const std::vector<ZipEntry>& entries) {
    zip_error_t error;
    zip_error_init(&error);
    // An empty, growable memory buffer that the archive is written into.
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_t* archive = buffer ? zip_open_from_source(buffer, ZIP_TRUNCATE, &error) : nullptr;
    zip_error_fini(&error);
    if (!archive) throw std::runtime_error("cannot create a zip in memory");
    // The extra reference keeps zip_close from freeing the buffer; zip_source_free below drops it.
    zip_source_keep(buffer); // read back after zip_close
    for (const auto& entry : entries) {
        const bool is_dir = S_ISDIR(entry.mode);
        // A mode with S_IFDIR makes a directory entry and ignores data; ZIP_FL_OVERWRITE lets a
        // repeated name replace the earlier file instead of failing.
        zip_int64_t index =
            is_dir
                ? zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8)
                : zip_file_add(archive, entry.name.c_str(),
                               zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0),
                               ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0)
            throw std::runtime_error("cannot add " + entry.name + ": " + zip_strerror(archive));
        // Stored without compression, so each data string appears byte for byte in the package.
        zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
        // The Unix mode sits in the upper 16 bits: the default 0100644 (octal) becomes 0x81A40000.
        zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(entry.mode) << 16);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("cannot finish the zip");
    std::string bytes;
    if (zip_source_open(buffer) != 0) throw std::runtime_error("cannot reopen the zip");
    char chunk[4096];
    // Stops when zip_source_read gives 0 at the end or -1 on error.
    for (zip_int64_t got; (got = zip_source_read(buffer, chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, static_cast<std::size_t>(got));
    zip_source_close(buffer);
    zip_source_free(buffer);
    return bytes;
}

} // namespace qx::testing
