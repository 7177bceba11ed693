// multipart/form-data read from a body on disk: one pass over the file finds the
// boundaries with a bounded buffer, and each part becomes a window into the same file, so a
// part of any size costs no memory.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/file_window.h"

namespace qx::server {

struct MultipartPart {
    std::string name;                    // the form field
    std::optional<std::string> filename; // present for file parts
    std::string content_type;            // application/octet-stream when not given
    FileWindow content;
};

// Parts of `body` given its Content-Type header. Throws http::HttpError(422) when the body
// is not well-formed multipart/form-data.
std::vector<MultipartPart> read_multipart(const FileWindow& body, const std::string& content_type);

} // namespace qx::server
