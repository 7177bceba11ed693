// UTF-8 checks for text from outside (solution files, file names, archive entries): JSON
// answers can only carry valid UTF-8, so such text is refused where it comes in.
#pragma once

#include <string>
#include <string_view>

#include <glib.h>

namespace qx {

// True when `text` is valid UTF-8 without NUL bytes.
inline bool is_valid_utf8(std::string_view text) {
    return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

// The same check for text that arrives in pieces (a file streamed to disk): a character
// may be split between two pieces.
class Utf8Stream {
public:
    // False once the text so far cannot be UTF-8.
    bool feed(std::string_view piece) {
        if (m_pending.empty()) return check(piece);
        return check(m_pending + std::string(piece));
    }
    // True when the whole text was UTF-8 (no character left unfinished).
    bool finish() const { return m_valid && m_pending.empty(); }

private:
    bool check(std::string_view text) {
        const char* end = nullptr;
        if (g_utf8_validate_len(text.data(), text.size(), &end)) {
            m_pending.clear();
            return m_valid;
        }
        const std::string_view rest(end, text.size() - static_cast<std::size_t>(end - text.data()));
        if (!is_unfinished_character(rest)) return m_valid = false;
        m_pending = rest;
        return m_valid;
    }

    // The first bytes of a character whose remaining bytes are still to come.
    static bool is_unfinished_character(std::string_view rest) {
        const auto lead = static_cast<unsigned char>(rest.front());
        const std::size_t length = lead >= 0xF0 && lead <= 0xF4  ? 4
                                   : lead >= 0xE0 && lead < 0xF0 ? 3
                                   : lead >= 0xC2 && lead < 0xE0 ? 2
                                                                 : 0;
        if (rest.size() >= length) return false;
        for (std::size_t i = 1; i < rest.size(); ++i)
            if ((static_cast<unsigned char>(rest[i]) & 0xC0) != 0x80) return false;
        return true;
    }

    std::string m_pending;
    bool m_valid = true;
};

} // namespace qx
