/*
 * Splits incoming chunks into lines, keeping an unterminated tail in m_partial between calls to
 * feed and returning it from finish; a trailing carriage return is dropped from each complete
 * line.
 */
#include "deploy/line_splitter.h"

namespace qx::deploy {
namespace {

std::string without_cr(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

} // namespace

std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    while (!bytes.empty()) {
        auto newline = bytes.find('\n');
        auto take = newline == std::string_view::npos ? bytes.size() : newline;
        m_partial.append(bytes.substr(0, take));
        if (newline != std::string_view::npos) {
            lines.push_back(without_cr(std::move(m_partial)));
            m_partial.clear();
            bytes.remove_prefix(take + 1);
        } else {
            bytes = {};
        }
        // Only an unterminated tail is cut: with m_max_line 4, feeding "abcdefghij" returns "abcd"
        // and "efgh" and keeps "ij"; cut pieces keep any carriage return.
        while (m_partial.size() >= m_max_line) {
            lines.push_back(m_partial.substr(0, m_max_line));
            m_partial.erase(0, m_max_line);
        }
    }
    return lines;
}

std::vector<std::string> LineSplitter::finish() {
    if (m_partial.empty()) return {};
    std::vector<std::string> rest{without_cr(std::move(m_partial))};
    m_partial.clear();
    return rest;
}

} // namespace qx::deploy
