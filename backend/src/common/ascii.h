// Case folding for protocol text (header names, extensions, hex digits, tool output):
// ASCII only, independent of the process locale.
#pragma once

#include <algorithm>
#include <string>

namespace qx {

inline std::string ascii_lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return text;
}

} // namespace qx
