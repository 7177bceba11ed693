// The database port's line protocol (docs/serial-protocols.md): every message, both ways,
// is one line `<JSON object>*<CRC-32 of the JSON text, 8 upper-case hex digits>\n` of at most
// 4096 bytes. Requests carry `id` and `cmd`; answers repeat the `id`; enrolment progress
// arrives as `event` messages without one.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx::serial::facedb {

inline constexpr std::size_t kMaxLine = 4096;
inline constexpr std::size_t kMaxName = 32; // characters

std::string encode_line(const nlohmann::json& message);
// The message of a line (without its newline); nullopt when the checksum or JSON is wrong.
std::optional<nlohmann::json> decode_line(std::string_view line);

// Splits bytes into lines; a line over kMaxLine is dropped whole (and counted).
class LineReader {
public:
    std::vector<std::string> feed(std::string_view bytes);
    std::size_t dropped() const noexcept { return m_dropped; }

private:
    std::string m_line;
    bool m_overlong = false;
    std::size_t m_dropped = 0;
};

// Why a face name is refused, or nullopt for a good one: 1 to 32 characters of letters,
// digits, spaces, '-', '_' and '.', not starting or ending with a space.
std::optional<std::string> name_problem(std::string_view name);

} // namespace qx::serial::facedb
