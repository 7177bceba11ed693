/*
 * Walks a solution directory recursively, in name order, to build either a JSON tree for the
 * management page or a flat list of relative file paths. Both walks take their entries from
 * `sorted_entries`, which drops hidden names and names that are not UTF-8. Both use each entry's
 * own status without following links, so links are neither listed nor entered. While the tree is
 * built, content files are pulled out into a separate list, which `list_solution_files` sorts and
 * places before the rest of the tree.
 */
#include "authoring/file_tree.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "authoring/content_files.h"
#include "common/utf8.h"

namespace qx::authoring {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

bool hidden(const fs::path& path) {
    return path.filename().string().starts_with('.');
}

// Names that are not UTF-8 cannot be listed, exported or named by a request: skipped.
bool unnamed(const fs::path& path) {
    const auto name = path.filename().string();
    if (is_valid_utf8(name)) return false;
    spdlog::warn("a file in {} is left out: its name is not UTF-8", path.parent_path().string());
    return true;
}

// Entries are sorted by file name only, so the order within each directory does not depend on the
// order the directory iterator returns.
std::vector<fs::directory_entry> sorted_entries(const fs::path& dir) {
    std::vector<fs::directory_entry> entries;
    for (const auto& entry : fs::directory_iterator(dir))
        if (!hidden(entry.path()) && !unnamed(entry.path())) entries.push_back(entry);
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    return entries;
}

json file_node(const std::string& path, const fs::directory_entry& entry) {
    const auto name = fs::path(path).filename().string();
    return {{"type", "file"},
            {"name", name},
            {"path", path},
            {"size", entry.file_size()},
            {"extension", entry.path().extension().string()}};
}

// Walks `dir`; content files are collected into `content` instead of their directory.
json directory_children(const fs::path& root, const fs::path& dir, json& content) {
    auto children = json::array();
    for (const auto& entry : sorted_entries(dir)) {
        // symlink_status describes the link itself, so a link to a directory is neither a
        // directory nor a regular file here, and it is skipped.
        const auto status = entry.symlink_status();
        const auto relative = fs::relative(entry.path(), root).generic_string();
        if (fs::is_directory(status)) {
            auto nested = directory_children(root, entry.path(), content);
            // Directories that end up with no listed children are left out. For example, a
            // "deploy" directory holding only guide.md vanishes, because guide.md moves to the
            // content list.
            if (nested.empty()) continue;
            children.push_back({{"type", "directory"},
                                {"name", entry.path().filename().string()},
                                {"path", relative},
                                {"children", std::move(nested)}});
        } else if (fs::is_regular_file(status)) {
            // content_listing_path returns a different string only for the four stored paths,
            // which is how they are recognised.
            const auto listed = content_listing_path(relative);
            if (listed != relative)
                content.push_back(file_node(listed, entry));
            else
                children.push_back(file_node(relative, entry));
        }
    }
    return children;
}

void collect(const fs::path& root, const fs::path& dir, std::vector<std::string>& files) {
    for (const auto& entry : sorted_entries(dir)) {
        const auto status = entry.symlink_status();
        if (fs::is_directory(status))
            collect(root, entry.path(), files);
        else if (fs::is_regular_file(status))
            files.push_back(fs::relative(entry.path(), root).generic_string());
    }
}

} // namespace

json list_solution_files(const fs::path& solution_dir) {
    auto content = json::array();
    auto children = directory_children(solution_dir, solution_dir, content);
    // Sorting by listed path gives "description.md", "description_zh.md", "guide.md",
    // "guide_zh.md", because "." sorts before "_".
    std::sort(content.begin(), content.end(),
              [](const json& a, const json& b) { return a["path"] < b["path"]; });
    for (auto& file : children)
        content.push_back(std::move(file));
    return content;
}

std::vector<std::string> regular_files(const fs::path& dir) {
    std::vector<std::string> files;
    collect(dir, dir, files);
    return files;
}

} // namespace qx::authoring
