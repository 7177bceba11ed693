// The mode table and the helpers every mode shares.
#include <sstream>
#include <stdexcept>

#include "camera_device.h"
#include "console_device.h"
#include "device.h"
#include "esp32_rom_device.h"
#include "facedb_device.h"
#include "xmodem_boot_device.h"

namespace sim {

// The table is built once, on the first call, and every later call returns the same vector with
// its entries in the order written here.
const std::vector<Mode>& modes() {
    static const std::vector<Mode> table = {console_mode(), camera_mode(), facedb_mode(),
                                            esp32_rom_mode(), xmodem_boot_mode()};
    return table;
}

// A value given in options wins, even for a name the mode does not declare; otherwise the mode's
// declared fallback is used, and a name found in neither throws std::invalid_argument.
std::string option_text(const Options& options, const Mode& mode, const std::string& name) {
    if (auto given = options.find(name); given != options.end()) return given->second;
    for (const auto& option : mode.options)
        if (option.name == name) return option.fallback;
    throw std::invalid_argument("mode " + mode.name + " has no option --" + name);
}

// The whole text must parse: "12x" stops std::stol at used = 2, which is not 3, so it throws. The
// range is checked on the long before narrowing, so the cast keeps the value.
int option_number(const Options& options, const Mode& mode, const std::string& name, int min,
                  int max) {
    auto text = option_text(options, mode, name);
    std::size_t used = 0;
    long value = 0;
    try {
        value = std::stol(text, &used);
    } catch (const std::exception&) {
        // Both a non-number (std::invalid_argument) and a value too big for long
        // (std::out_of_range) land here, and used = 0 makes the check below reject them.
        used = 0;
    }
    if (used == 0 || used != text.size() || value < min || value > max)
        throw std::invalid_argument("--" + name + " must be a number from " + std::to_string(min) +
                                    " to " + std::to_string(max));
    return static_cast<int>(value);
}

bool option_switch(const Options& options, const Mode& mode, const std::string& name) {
    auto text = option_text(options, mode, name);
    // Only the exact lowercase words are accepted, so "Yes" or "1" throws.
    if (text != "yes" && text != "no")
        throw std::invalid_argument("--" + name + " must be yes or no");
    return text == "yes";
}

std::vector<std::string> option_list(const Options& options, const Mode& mode,
                                     const std::string& name) {
    std::vector<std::string> items;
    // Pieces are split on commas and empty ones are dropped: "a,,b," gives {"a", "b"}, and an
    // empty text gives an empty vector.
    std::stringstream stream(option_text(options, mode, name));
    for (std::string item; std::getline(stream, item, ',');)
        if (!item.empty()) items.push_back(item);
    return items;
}

// A line ends at CR, LF or CR LF, and empty lines are returned too. Text without an ending stays
// in m_line for the next call. m_after_cr also carries over, so "ab\r" followed by "\ncd\n" gives
// {"ab"} and then {"cd"}. Bytes past m_max_line are dropped.
std::vector<std::string> LineSplitter::feed(std::string_view bytes) {
    std::vector<std::string> lines;
    for (char byte : bytes) {
        bool after_cr = m_after_cr;
        m_after_cr = byte == '\r';
        if (byte == '\n' && after_cr) continue; // the LF of a CR LF
        if (byte == '\r' || byte == '\n') {
            lines.push_back(std::move(m_line));
            // A moved-from string has an unspecified value, so it is cleared before the next line
            // starts.
            m_line.clear();
        } else if (m_line.size() < m_max_line) {
            m_line += byte;
        }
    }
    return lines;
}

} // namespace sim
