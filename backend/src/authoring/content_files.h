// The four content files every solution has, under the names the management page uses
// ("guide.md", …) and where they are stored in the solution directory ("deploy/guide.md").
#pragma once

#include <optional>
#include <string>

namespace qx::authoring {

// The stored path of a content-file name; other names are returned unchanged.
std::string content_storage_path(const std::string& name);

// The content-file name of a stored path ("deploy/guide.md" → "guide.md"); other paths
// are returned unchanged.
std::string content_listing_path(const std::string& stored_path);

bool is_content_file(const std::string& name);

// Files the catalogue loader reads: changing them can make the solution unloadable.
bool is_loader_file(const std::string& stored_path);

// Files read as text (the loader's files, Markdown, YAML, JSON): they must be UTF-8.
bool is_text_file(const std::string& stored_path);

} // namespace qx::authoring
