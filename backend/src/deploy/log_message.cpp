/*
 * Builds the JSON text of a log message by string concatenation. Plain printable ASCII fields are
 * copied between quotes as they are, and only fields that need escaping go through nlohmann::json.
 */
#include "deploy/log_message.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace qx::deploy {
namespace {

// Printable ASCII without quote or backslash is its own JSON text.
bool needs_escaping(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        // Every byte from 0x7F up fails this test, which includes every UTF-8 multibyte sequence,
        // so any non-ASCII text takes the slow path.
        return byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\';
    });
}

void append_string(std::string& out, std::string_view text) {
    if (!needs_escaping(text)) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    out += nlohmann::json(std::string(text))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string log_message_json(std::string_view level, std::string_view message,
                             std::string_view timestamp) {
    std::string out;
    out.reserve(message.size() + level.size() + timestamp.size() + 48);
    out += R"({"level":)";
    append_string(out, level);
    out += R"(,"message":)";
    append_string(out, message);
    out += R"(,"timestamp":)";
    append_string(out, timestamp);
    out += R"(,"type":"log"})";
    return out;
}

} // namespace qx::deploy
