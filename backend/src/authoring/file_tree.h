// The file listing of a solution for the management page: a tree of directories and
// files (hidden entries and links left out), with the four content files listed under
// their short names at the top.
#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

namespace qx::authoring {

// [{type: "directory", name, path, children}, {type: "file", name, path, size, extension}]
nlohmann::json list_solution_files(const std::filesystem::path& solution_dir);

// Every regular file below `dir` as a path relative to it ("deploy/guide.md"), sorted;
// hidden entries and links are skipped.
std::vector<std::string> regular_files(const std::filesystem::path& dir);

} // namespace qx::authoring
