/*
 * Frames JSON messages as checksummed text lines and back again. encode_line appends '*', the
 * CRC-32 of the JSON text as eight upper-case hex digits, and a newline. decode_line checks that
 * trailer, the UTF-8 and the JSON before it yields an object. LineReader splits a byte stream into
 * lines across feed calls and keeps its partial line between them, and name_problem checks face
 * names one character at a time.
 */
#include "serial/face_db_protocol.h"

#include <cstdio>

#include <glib.h>

#include "common/utf8.h"
#include "serial/crc32.h"

namespace qx::serial::facedb {

std::string encode_line(const nlohmann::json& message) {
    auto text = message.dump();
    char checksum[10];
    std::snprintf(checksum, sizeof checksum, "*%08X", crc32(text));
    return text + checksum + "\n";
}

std::optional<nlohmann::json> decode_line(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    auto star = line.rfind('*');
    // The trailer is '*' plus eight hex digits, so the star must sit exactly nine bytes before the
    // end; rfind takes the last star, since the JSON text may itself hold one.
    if (star == std::string_view::npos || line.size() - star != 9) return std::nullopt;
    auto text = line.substr(0, star);
    unsigned expected = 0;
    for (char digit : line.substr(star + 1)) {
        int value = g_ascii_xdigit_value(digit);
        if (value < 0) return std::nullopt;
        // Each digit shifts in four bits, and either case is accepted; e.g. "*0000001f" gives 31.
        expected = expected << 4 | static_cast<unsigned>(value);
    }
    if (crc32(text) != expected || !is_valid_utf8(text)) return std::nullopt;
    // Parsing with exceptions off yields a discarded value on bad JSON, which is_object then
    // rejects, as it does any array, string or number.
    auto message = nlohmann::json::parse(text, nullptr, false);
    if (!message.is_object()) return std::nullopt;
    return message;
}

std::vector<std::string> LineReader::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    for (char byte : bytes) {
        if (byte == '\n') {
            if (m_overlong)
                ++m_dropped;
            else
                lines.push_back(std::move(m_line));
            // Clearing after the move leaves a known empty buffer, whatever state the moved-from
            // string is in.
            m_line.clear();
            m_overlong = false;
        } else if (m_line.size() < kMaxLine) {
            m_line += byte;
        } else {
            // Clearing bounds memory; later bytes of the same line refill m_line, but m_overlong
            // stays set, so the whole line is still dropped and counted once at its newline.
            m_overlong = true;
            m_line.clear();
        }
    }
    return lines;
}

std::optional<std::string> name_problem(std::string_view name) {
    const std::string rule = "A face name is 1 to 32 letters, digits, spaces, '-', '_' or '.'";
    // An empty name or one that is not UTF-8 gets the general rule as its reason.
    if (name.empty() || !is_valid_utf8(name)) return rule;
    if (name.front() == ' ' || name.back() == ' ')
        return "A face name does not start or end with a space";
    std::size_t count = 0;
    // Counts characters rather than bytes by stepping with g_utf8_next_char; the UTF-8 check above
    // ensures each step lands on the start of a character.
    for (const char* at = name.data(); at < name.data() + name.size(); at = g_utf8_next_char(at)) {
        gunichar character = g_utf8_get_char(at);
        if (++count > kMaxName) return rule;
        if (!g_unichar_isalnum(character) && character != ' ' && character != '-' &&
            character != '_' && character != '.')
            return rule;
    }
    return std::nullopt;
}

} // namespace qx::serial::facedb
