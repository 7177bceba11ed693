/*
 * Parses a request head from a string: it splits the text into lines, checks the request line
 * "METHOD /target HTTP/1.x", splits the target at the first "?", and reads header lines until the
 * blank line. Header names are lower-cased, values trimmed of spaces and tabs, and repeated names
 * joined. Any deviation, including a head with no blank line, gives nothing.
 */
#include "server/raw_head.h"

#include <algorithm>

#include "common/ascii.h"

namespace qx::server {
namespace {

// The next line without its end (CRLF or LF); false at the end of the text.
bool next_line(std::string_view& text, std::string_view& line) {
    // Text after the last newline is never returned as a line. Both CRLF and a bare LF end a line.
    auto end = text.find('\n');
    if (end == std::string_view::npos) return false;
    line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    text.remove_prefix(end + 1);
    return true;
}

// A token of RFC 9110: visible ASCII but for the delimiters.
bool is_token(std::string_view text) {
    constexpr std::string_view delimiters = R"("(),/:;<=>?@[\]{})";
    // "GET" passes, while "Content Type" fails because of its space, and an empty name fails too.
    return !text.empty() && std::all_of(text.begin(), text.end(), [&](unsigned char c) {
        return c > ' ' && c < 0x7f &&
               delimiters.find(static_cast<char>(c)) == std::string_view::npos;
    });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<RawHead> parse_raw_head(std::string_view head) {
    std::string_view line;
    if (!next_line(head, line)) return std::nullopt;
    auto first_space = line.find(' ');
    // "GET /a HTTP/1.1" splits into "GET", "/a" and "HTTP/1.1". A third space lands in the version
    // and fails the version check.
    auto second_space = line.find(' ', first_space + 1);
    if (first_space == std::string_view::npos || second_space == std::string_view::npos)
        return std::nullopt;
    auto method = line.substr(0, first_space);
    auto target = line.substr(first_space + 1, second_space - first_space - 1);
    auto version = line.substr(second_space + 1);
    // The target must start with "/", which rejects "*" and absolute URLs, and it may contain no
    // tab or CR.
    if (!is_token(method) || target.empty() || target.front() != '/' ||
        (version != "HTTP/1.1" && version != "HTTP/1.0") ||
        target.find_first_of(" \t\r") != std::string_view::npos)
        return std::nullopt;

    RawHead parsed;
    auto question = target.find('?');
    parsed.request.method = method;
    // Without a "?", substr(0, npos) takes the whole target and raw_query stays empty.
    parsed.request.path = target.substr(0, question);
    if (question != std::string_view::npos) parsed.raw_query = target.substr(question + 1);
    while (next_line(head, line)) {
        if (line.empty()) return parsed;
        auto colon = line.find(':');
        // A line starting with ":" fails too, since its name is empty.
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
            return std::nullopt; // also a folded line, which starts with a space
        std::string name = ascii_lower(std::string(line.substr(0, colon)));
        std::string value(trimmed(line.substr(colon + 1)));
        auto [it, inserted] = parsed.request.headers.emplace(std::move(name), value);
        // For example, "Accept: a" and then "Accept: b" give "a, b".
        if (!inserted) it->second += ", " + value;
    }
    return std::nullopt; // no blank line: not a whole head
}

} // namespace qx::server
