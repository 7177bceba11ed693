// Bytes from a serial port as text: UTF-8, with every invalid byte replaced by U+FFFD and a
// character split across two reads kept until its rest arrives.
#pragma once

#include <string>
#include <string_view>

namespace qx::serial {

class TextDecoder {
public:
    // Valid UTF-8 for `bytes`, minus an unfinished character at its end.
    std::string decode(std::string_view bytes);

private:
    std::string m_partial; // at most three bytes of an unfinished character
};

} // namespace qx::serial
