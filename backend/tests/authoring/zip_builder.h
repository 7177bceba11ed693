// Builds zip archives in memory for the package tests, including hostile ones (entries
// with "..", absolute names, links) that no well-behaved tool would write.
#pragma once

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <zip.h>

#include "support/service_process.h"

namespace qx::testing {

struct ZipEntry {
    std::string name;
    std::string data;
    bool symlink = false;
};

// The bytes of a zip archive holding `entries`.
inline std::string build_zip(const std::vector<ZipEntry>& entries) {
    TempDir dir;
    const auto path = dir.path() / "package.zip";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) throw std::runtime_error("zip_open failed");
    for (const auto& entry : entries) {
        zip_source_t* source = zip_source_buffer(archive, entry.data.data(), entry.data.size(), 0);
        // zip_file_add refuses nothing: hostile names go in exactly as given.
        const auto index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_RAW);
        if (index < 0) throw std::runtime_error("zip_file_add failed for " + entry.name);
        if (entry.symlink)
            zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX,
                                             (S_IFLNK | 0777u) << 16);
    }
    if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
    return read_text(path);
}

} // namespace qx::testing
