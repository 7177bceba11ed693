// Cuts a byte stream into text lines ("\n" or "\r\n"); over-long lines are cut at a limit
// so that a program writing without newlines cannot fill the memory.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx::deploy {

class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line = 16 * 1024) : m_max_line(max_line) {}

    // Complete lines in `bytes` (together with what came before).
    std::vector<std::string> feed(std::string_view bytes);
    // The unterminated rest, if any.
    std::vector<std::string> finish();

private:
    std::size_t m_max_line;
    std::string m_partial;
};

} // namespace qx::deploy
