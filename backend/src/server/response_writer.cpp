/*
 * Writes an http::Response into a libsoup server message. The response's own headers are copied
 * first and nosniff is set after them. A response naming a file is memory-mapped and sent whole or
 * as one byte range; any other response sends its in-memory body, owned or shared. Each body
 * reaches libsoup as GBytes whose free function releases the C++ string, so the text is not
 * copied. Every writer returns the status it actually set, which can differ from the response's
 * own: 404, 403 or 500 on a file error, 206 or 416 for a Range.
 */
#include "server/response_writer.h"

#include <cerrno>

#include "server/byte_range.h"
#include "server/gobject_ptr.h"

namespace qx::server {
namespace {

// Hands a std::string to libsoup without copying it.
GBytes* bytes_owning(std::string text) {
    // The string moves to the heap so its buffer stays put; the free function gets the released
    // pointer back and deletes the string when libsoup drops the last reference.
    auto owned = std::make_unique<std::string>(std::move(text));
    auto* data = owned->data();
    auto size = owned->size();
    return g_bytes_new_with_free_func(
        data, size, [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
        owned.release());
}

// Hands a shared body to libsoup; it stays alive until libsoup is done with it.
GBytes* bytes_sharing(std::shared_ptr<const std::string> text) {
    // Only the shared_ptr goes on the heap, as one more owner of the body; deleting it on release
    // drops that ownership, so several messages can send the same string.
    auto owned = std::make_unique<std::shared_ptr<const std::string>>(std::move(text));
    auto* data = (*owned)->data();
    auto size = (*owned)->size();
    return g_bytes_new_with_free_func(
        data, size,
        [](gpointer p) {
            std::unique_ptr<std::shared_ptr<const std::string>>(
                static_cast<std::shared_ptr<const std::string>*>(p));
        },
        owned.release());
}

void set_body(SoupServerMessage* message, int status, const std::string& content_type,
              GBytes* body) {
    // set_body consumes the caller's reference: the append takes libsoup's own, and this guard
    // drops the caller's on return.
    GPtr<GBytes> owned(body, g_bytes_unref);
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Content-Type",
                                 content_type.c_str());
    soup_message_body_append_bytes(soup_server_message_get_response_body(message), body);
    soup_server_message_set_status(message, static_cast<guint>(status), nullptr);
}

int write_error(SoupServerMessage* message, int status, const std::string& detail) {
    auto response = error_response(status, detail);
    set_body(message, status, response.content_type, bytes_owning(std::move(response.body)));
    return status;
}

int write_file(SoupServerMessage* message, const http::Response& response,
               const std::optional<std::string>& range_header) {
    GError* raw_error = nullptr;
    // The file is mapped read-only; a missing file answers 404, a permission error 403, and any
    // other error 500.
    GMappedFile* mapped = g_mapped_file_new(response.file->c_str(), FALSE, &raw_error);
    GErrorPtr error(raw_error);
    if (!mapped) {
        if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_NOENT))
            return write_error(message, 404, "Not found");
        if (g_error_matches(error.get(), G_FILE_ERROR, G_FILE_ERROR_ACCES))
            return write_error(message, 403, "Permission denied");
        return write_error(message, 500, "Cannot read file");
    }
    GPtr<GBytes> whole(g_mapped_file_get_bytes(mapped), g_bytes_unref);
    // The GBytes keeps the mapping alive, so the mapped-file reference can be dropped at once.
    g_mapped_file_unref(mapped);
    std::uint64_t size = g_bytes_get_size(whole.get());

    auto* headers = soup_server_message_get_response_headers(message);
    // Set before the Range is judged, so 416 and 206 answers carry it too.
    soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
    auto range = parse_byte_range(range_header, size);
    if (range.check == RangeCheck::unsatisfiable) {
        soup_message_headers_replace(headers, "Content-Range",
                                     ("bytes */" + std::to_string(size)).c_str());
        return write_error(message, 416, "Requested range not satisfiable");
    }
    if (range.check == RangeCheck::partial) {
        // Both bounds are inclusive: bytes 0 to 499 of a 1000-byte file give length 500 and "bytes
        // 0-499/1000".
        auto length = range.range.last - range.range.first + 1;
        soup_message_headers_replace(headers, "Content-Range",
                                     ("bytes " + std::to_string(range.range.first) + "-" +
                                      std::to_string(range.range.last) + "/" + std::to_string(size))
                                         .c_str());
        // The sub-range GBytes refers into the mapped bytes instead of copying them.
        set_body(message, 206, response.content_type,
                 g_bytes_new_from_bytes(whole.get(), range.range.first, length));
        return 206;
    }
    // A whole-file answer keeps the response's own status.
    set_body(message, response.status, response.content_type, g_bytes_ref(whole.get()));
    return response.status;
}

} // namespace

http::Response error_response(int status, const std::string& detail) {
    return http::Response::json({{"detail", detail}}, status);
}

int write_response(SoupServerMessage* message, http::Response response,
                   const std::optional<std::string>& range) {
    auto* headers = soup_server_message_get_response_headers(message);
    for (const auto& [name, value] : response.headers)
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    // Set after the response's headers, so it replaces any value a route gave.
    soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
    // A file answer ignores body and shared_body; the Range header only matters on this path.
    if (response.file) return write_file(message, response, range);
    int status = response.status;
    set_body(message, status, response.content_type,
             response.shared_body ? bytes_sharing(std::move(response.shared_body))
                                  : bytes_owning(std::move(response.body)));
    return status;
}

} // namespace qx::server
