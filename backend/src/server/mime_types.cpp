/*
 * Maps a file path to a Content-Type value by its extension, using a fixed table built once on the
 * first call. Text types carry charset=utf-8 and binary types do not.
 */
#include "server/mime_types.h"

#include "common/ascii.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>

namespace qx::server {

std::string content_type_for(const std::filesystem::path& path) {
    // As a function-local static, the table is built once, with thread-safe initialization, and
    // shared by every call.
    static const std::unordered_map<std::string, std::string> types = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".md", "text/markdown; charset=utf-8"},
        {".yaml", "application/yaml"},
        {".yml", "application/yaml"},
        {".xml", "application/xml"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".avif", "image/avif"},
        {".ico", "image/x-icon"},
        {".bmp", "image/bmp"},
        {".mp4", "video/mp4"},
        {".webm", "video/webm"},
        {".ogv", "video/ogg"},
        {".mov", "video/quicktime"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".ogg", "audio/ogg"},
        {".woff", "font/woff"},
        {".woff2", "font/woff2"},
        {".ttf", "font/ttf"},
        {".otf", "font/otf"},
        {".pdf", "application/pdf"},
        {".zip", "application/zip"},
        {".wasm", "application/wasm"},
    };
    // Lower-casing lets "PHOTO.JPG" match ".jpg". extension() keeps the dot and takes only the
    // last one, so "a.tar.gz" gives ".gz", and "Makefile" gives "", which is unknown.
    std::string extension = ascii_lower(path.extension().string());
    auto it = types.find(extension);
    // Any extension missing from the table is answered as a generic binary stream.
    return it == types.end() ? "application/octet-stream" : it->second;
}

} // namespace qx::server
