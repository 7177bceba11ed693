/*
 * Maps between the four content-file names the management page uses and their stored paths, using
 * one fixed table that every function searches by exact match. Names or paths that are not in the
 * table pass through unchanged, or count as not being content files.
 */
#include "authoring/content_files.h"

#include <array>
#include <filesystem>
#include <utility>

#include "common/ascii.h"

namespace qx::authoring {
namespace {

constexpr std::array<std::pair<const char*, const char*>, 4> kContentFiles{{
    {"guide.md", "deploy/guide.md"},
    {"guide_zh.md", "deploy/guide_zh.md"},
    {"description.md", "intro/description.md"},
    {"description_zh.md", "intro/description_zh.md"},
}};

} // namespace

// The match is exact, so "Guide.md" or "./guide.md" is returned unchanged.
std::string content_storage_path(const std::string& name) {
    for (const auto& [listed, stored] : kContentFiles)
        if (name == listed) return stored;
    return name;
}

std::string content_listing_path(const std::string& stored_path) {
    for (const auto& [listed, stored] : kContentFiles)
        if (stored_path == stored) return listed;
    return stored_path;
}

bool is_content_file(const std::string& name) {
    for (const auto& [listed, stored] : kContentFiles)
        if (name == listed) return true;
    return false;
}

bool is_loader_file(const std::string& stored_path) {
    if (stored_path == "solution.yaml") return true;
    for (const auto& [listed, stored] : kContentFiles)
        if (stored_path == stored) return true;
    return false;
}

// The extension is lowercased before it is compared, so "notes.MD" counts as text. A file without
// a listed extension is text only if it is a loader file.
bool is_text_file(const std::string& stored_path) {
    if (is_loader_file(stored_path)) return true;
    const auto extension = ascii_lower(std::filesystem::path(stored_path).extension().string());
    return extension == ".md" || extension == ".markdown" || extension == ".yaml" ||
           extension == ".yml" || extension == ".json";
}

} // namespace qx::authoring
