// Solution packages as zip files. Export writes every regular file of a solution under
// "{id}/". Import unpacks under the safe-zip rules (archive/safe_zip.h) and refuses
// archives without a solution.yaml.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "archive/safe_zip.h"

namespace qx::authoring {

struct PackageLimits : archive::ZipLimits {
    PackageLimits() { max_total_bytes = 512ull << 20; } // solutions may carry models
};

// Writes the regular files of `solution_dir` into the new zip file `zip_path` as
// "{id}/{relative path}". Throws std::runtime_error on failure (the file is then removed).
void write_solution_zip(const std::filesystem::path& solution_dir, const std::string& id,
                        const std::filesystem::path& zip_path);

// Unpacks the solution package `zip_bytes` into `dest_parent/{id}` and returns the id read
// from its solution.yaml. Throws http::HttpError(422) with a readable detail for anything
// that is not a safe solution package; `dest_parent` may then hold partial output, which
// the caller discards.
std::string extract_solution_zip(std::string_view zip_bytes,
                                 const std::filesystem::path& dest_parent,
                                 const PackageLimits& limits = {});
// The same for a package read from a file (an upload), never whole in memory.
std::string extract_solution_zip(const FileWindow& zip_file,
                                 const std::filesystem::path& dest_parent,
                                 const PackageLimits& limits = {});

} // namespace qx::authoring
