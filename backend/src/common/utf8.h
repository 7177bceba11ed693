// UTF-8 checks for text from outside (solution files, file names, archive entries): JSON
// answers can only carry valid UTF-8, so such text is refused where it comes in.
#pragma once

#include <string_view>

#include <glib.h>

namespace qx {

// True when `text` is valid UTF-8 without NUL bytes.
inline bool is_valid_utf8(std::string_view text) {
    return g_utf8_validate_len(text.data(), text.size(), nullptr);
}

} // namespace qx
