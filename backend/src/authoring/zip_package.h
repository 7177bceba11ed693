// Solution packages as zip files. Export writes every regular file of a solution under
// "{id}/". Import reads a package defensively: entries that climb out ("..", absolute
// paths), links, too many or too large entries and archives without a solution.yaml are
// refused before anything is written, and the bytes written are counted, not trusted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace qx::authoring {

struct PackageLimits {
    std::size_t max_entries = 5000;
    std::uint64_t max_entry_bytes = 200ull << 20; // one file
    std::uint64_t max_total_bytes = 1ull << 30;   // the whole package, unpacked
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

} // namespace qx::authoring
