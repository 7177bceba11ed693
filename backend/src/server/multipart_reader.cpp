/*
 * Splits a multipart/form-data body held in a file into parts without loading the body. The
 * boundary comes from the Content-Type, and one chunked scan finds every delimiter offset. The
 * span between each pair of delimiters is then read for its headers and turned into a part whose
 * content is a slice of the body. Fixed caps bound the work: 256 parts, 16 KiB of headers per part
 * and a 70-character boundary. Any break from the format throws HttpError 422.
 */
#include "server/multipart_reader.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <vector>

#include "server/gobject_ptr.h"
#include "server/http.h"

namespace qx::server {
namespace {

constexpr std::size_t kMaxBoundary = 70; // RFC 2046
// delimiter_offsets allows up to kMaxParts + 1 offsets, the extra one being the closing boundary.
constexpr std::size_t kMaxParts = 256;
// Only this many bytes of a part are searched for the end of its headers; a longer header block
// fails as not ending.
constexpr std::size_t kMaxPartHeaders = 16 * 1024;
constexpr std::size_t kScanChunk = 64 * 1024;

[[noreturn]] void malformed(const std::string& why) {
    throw http::HttpError(422, "Malformed multipart body: " + why);
}

std::string boundary_of(const std::string& content_type) {
    // libsoup splits the media type from its parameters; the params table belongs to the caller
    // and is destroyed below.
    GPtr<SoupMessageHeaders> headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_MULTIPART),
                                     soup_message_headers_unref);
    soup_message_headers_replace(headers.get(), "Content-Type", content_type.c_str());
    GHashTable* params = nullptr;
    const char* type = soup_message_headers_get_content_type(headers.get(), &params);
    std::string boundary;
    if (params) {
        if (auto value = static_cast<const char*>(g_hash_table_lookup(params, "boundary")))
            boundary = value;
        g_hash_table_destroy(params);
    }
    // The media type is matched case-insensitively, so a different type such as "multipart/mixed"
    // is refused here.
    if (!type || g_ascii_strcasecmp(type, "multipart/form-data") != 0)
        throw http::HttpError(422, "Expected a multipart/form-data body");
    if (boundary.empty() || boundary.size() > kMaxBoundary)
        malformed("the boundary is missing or longer than 70 characters");
    return boundary;
}

// Offsets of every "\r\n--{boundary}" in the body, the body read as if it began with "\r\n"
// (so a first boundary at the very start counts); each offset is where the line break
// would be, -2 for that first one.
std::vector<std::int64_t> delimiter_offsets(const FileWindow& body, const std::string& delimiter) {
    std::vector<std::int64_t> found;
    // Seeding the window with "\r\n" at offset -2 lets a body that opens with "--boundary" match
    // the delimiter at offset -2.
    std::string window = "\r\n"; // what is carried over from the previous chunk
    std::int64_t window_start = -2;
    std::vector<char> chunk(kScanChunk);
    for (std::uint64_t position = 0;;) {
        const auto n = body.read_at(position, chunk.data(), chunk.size());
        window.append(chunk.data(), n);
        position += n;
        // Each search resumes past the previous match. The carried tail is one byte shorter than
        // the delimiter, so no match ever lies wholly inside it and none is counted twice.
        for (std::size_t at = window.find(delimiter); at != std::string::npos;
             at = window.find(delimiter, at + delimiter.size())) {
            found.push_back(window_start + static_cast<std::int64_t>(at));
            if (found.size() > kMaxParts + 1) malformed("it has too many parts");
        }
        // The loop breaks only after the search, so the tail left from the last chunk is still
        // scanned.
        if (n == 0) break;
        // Keep what could still begin a delimiter.
        const auto keep = std::min(window.size(), delimiter.size() - 1);
        // window_start is the body offset of window[0]. For example, with a 12-byte delimiter and
        // a 65538-byte window, 11 bytes are kept and window_start advances by 65527.
        window_start += static_cast<std::int64_t>(window.size() - keep);
        window.erase(0, window.size() - keep);
    }
    return found;
}

struct PartHead {
    GPtr<SoupMessageHeaders> headers{nullptr, soup_message_headers_unref};
    std::uint64_t content_start = 0;
};

// The part's headers, which start at `start`; the content follows the empty line.
PartHead read_part_head(const FileWindow& body, std::uint64_t start, std::uint64_t end) {
    std::string head(
        static_cast<std::size_t>(std::min<std::uint64_t>(end - start, kMaxPartHeaders)), '\0');
    // The buffer is sized to the part's span, capped at 16 KiB, and shrunk to what read_at
    // actually returned.
    head.resize(body.read_at(start, head.data(), head.size()));
    std::size_t blank;
    std::size_t content;
    // A CRLF straight after the boundary line means the part has no headers.
    if (head.starts_with("\r\n")) {
        blank = 0; // a part without headers
        content = 2;
    } else {
        blank = head.find("\r\n\r\n");
        if (blank == std::string::npos) malformed("a part's headers do not end");
        content = blank + 4;
    }
    PartHead part;
    part.headers.reset(soup_message_headers_new(SOUP_MESSAGE_HEADERS_MULTIPART));
    // libsoup's header parser expects a start line first.
    const std::string block = "-\r\n" + head.substr(0, blank) + "\r\n\r\n";
    // The block is at most 16 KiB plus a few bytes, so the int cast cannot overflow.
    if (!soup_headers_parse(block.data(), static_cast<int>(block.size()), part.headers.get()))
        malformed("a part's headers cannot be read");
    // content_start is an absolute body offset and may pass the next delimiter; the caller checks
    // for that.
    part.content_start = start + content;
    return part;
}

// An absent table and an absent key both give nullopt.
std::optional<std::string> param(GHashTable* params, const char* key) {
    auto value = params ? static_cast<const char*>(g_hash_table_lookup(params, key)) : nullptr;
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

std::vector<MultipartPart> read_multipart(const FileWindow& body, const std::string& content_type) {
    const auto boundary = boundary_of(content_type);
    // The delimiter includes the CRLF before "--", so the line break that ends a part's content is
    // not counted as content.
    const std::string delimiter = "\r\n--" + boundary;
    const auto offsets = delimiter_offsets(body, delimiter);
    if (offsets.empty()) malformed("no boundary found");
    std::vector<MultipartPart> parts;
    for (std::size_t i = 0; i < offsets.size(); ++i) {
        // After a boundary: "--" closes the body; else optional blanks and a line break.
        auto after =
            static_cast<std::uint64_t>(offsets[i] + static_cast<std::int64_t>(delimiter.size()));
        char tail[2] = {};
        const auto got = body.read_at(after, tail, 2);
        // A closing "--" returns the parts gathered so far, and anything after it is ignored.
        if (got == 2 && tail[0] == '-' && tail[1] == '-') return parts;
        char c = 0;
        // Spaces and tabs after the boundary are skipped before the required CRLF.
        while (body.read_at(after, &c, 1) == 1 && (c == ' ' || c == '\t'))
            ++after;
        char line_break[2] = {};
        if (body.read_at(after, line_break, 2) != 2 || line_break[0] != '\r' ||
            line_break[1] != '\n')
            malformed("a boundary line is not ended");
        // A boundary line that is not "--"-closed must be followed by another delimiter; otherwise
        // the body ended without its closing boundary.
        if (i + 1 == offsets.size()) malformed("the closing boundary is missing");
        const auto end = static_cast<std::uint64_t>(offsets[i + 1]);
        const auto head = read_part_head(body, after + 2, end);
        // content_start equal to end gives an empty part.
        if (head.content_start > end) malformed("a part's headers run into the next part");
        char* disposition = nullptr;
        GHashTable* params = nullptr;
        // A part without a Content-Disposition is dropped.
        if (!soup_message_headers_get_content_disposition(head.headers.get(), &disposition,
                                                          &params))
            continue; // not a form field
        const GCharPtr disposition_owner(disposition);
        const GPtr<GHashTable> params_owner(params, g_hash_table_destroy);
        const char* type = soup_message_headers_get_content_type(head.headers.get(), nullptr);
        // A missing name becomes "", filename stays optional (files() uses it to tell files from
        // fields), and a missing type becomes application/octet-stream.
        parts.push_back({param(params, "name").value_or(""), param(params, "filename"),
                         type ? type : "application/octet-stream",
                         body.slice(head.content_start, end - head.content_start)});
    }
    malformed("the closing boundary is missing");
}

} // namespace qx::server
