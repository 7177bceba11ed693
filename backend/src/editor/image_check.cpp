/*
 * Rejects an image upload unless it is no larger than max_image_bytes, starts with the signature
 * of PNG, JPEG, GIF or WebP, and is to be stored under a path whose extension names that same
 * type. sniff reads the type from the leading bytes and extension_type reads it from the path;
 * both use the same lower-case names, so check_image compares them directly.
 */
#include "editor/image_check.h"

#include <algorithm>
#include <string_view>

#include "server/http.h"

namespace qx::editor {
namespace {

// The image type whose signature starts `bytes`, or "".
std::string_view sniff(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "png";
    if (bytes.starts_with("\xFF\xD8\xFF")) return "jpeg";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "gif";
    // The size test comes first because substr(8, 4) throws when the string is shorter than 8
    // bytes; 12 bytes guarantees the whole four-byte WEBP tag is there.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP")
        return "webp";
    return {};
}

std::string extension_type(const std::string& path) {
    // Searching for a slash as well stops at a directory, so "img.v2/photo" yields "" rather than
    // "v2/photo", and the check fails.
    const auto dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.') return {};
    auto extension = path.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // "JPG" and "jpg" both become "jpeg", the name sniff gives; ".jpeg" already matches.
    return extension == "jpg" ? "jpeg" : extension;
}

} // namespace

void check_image(const std::string& target_path, const std::string& bytes) {
    if (bytes.size() > max_image_bytes)
        throw http::HttpError(413, "The image is larger than " +
                                       std::to_string(max_image_bytes >> 20) + " MB");
    const auto type = sniff(bytes);
    if (type.empty())
        throw http::HttpError(415, "Only PNG, JPEG, WebP and GIF images can be uploaded");
    if (extension_type(target_path) != type)
        throw http::HttpError(422, "target_path must end in the image's extension (." +
                                       std::string(type == "jpeg" ? "jpg" : type) + ")");
}

} // namespace qx::editor
