/*
 * Drives a bootloader's text console over a SerialLink. run_exchange writes a command, then
 * collects input until the expected text appears. Bytes past that text's line are handed back with
 * unread, so the next reader (an upload, say) still sees them. text_after pulls a value such as a
 * chip id out of the collected text.
 */
#include "restore/prompt_console.h"

namespace qx::restore {

std::string run_exchange(SerialLink& link, const PromptExchange& exchange) {
    if (!exchange.send.empty()) link.write(exchange.send, exchange.timeout);
    std::string output;
    // With nothing to expect, the send alone is the exchange and an empty string is returned at
    // once.
    if (exchange.expect.empty()) return output;
    auto deadline = std::chrono::steady_clock::now() + exchange.timeout;
    while (output.find(exchange.expect) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The deadline covers the whole wait, not each read, so a trickle of unrelated output
        // cannot extend it.
        if (left.count() <= 0)
            throw LinkError("The bootloader did not answer \"" + exchange.expect + "\"");
        output += link.read_some(left);
        // Past 1 MiB only the last 4096 bytes are kept, which bounds memory while keeping recent
        // text searchable.
        if (output.size() > (1u << 20)) output.erase(0, output.size() - 4096);
    }
    // The rest of the line the expected text is on belongs to this answer; what follows
    // it (an upload request) to the next reader.
    auto line_end = output.find('\n', output.find(exchange.expect));
    if (line_end == std::string::npos) {
        // One short extra read lets the line finish; if it still has no newline, the output is
        // returned whole and nothing is unread.
        output += link.read_some(std::chrono::milliseconds(200));
        line_end = output.find('\n', output.find(exchange.expect));
    }
    if (line_end != std::string::npos && line_end + 1 < output.size()) {
        link.unread(std::string_view(output).substr(line_end + 1));
        output.erase(line_end + 1);
    }
    return output;
}

std::string text_after(const std::string& output, const std::string& prefix) {
    auto at = output.find(prefix);
    if (at == std::string::npos) return "";
    at += prefix.size();
    auto end = output.find_first_of("\r\n", at);
    auto value = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // Only trailing spaces are stripped: with prefix "ID: ", "ID: WE2 \r\n" gives "WE2 " up to the
    // '\r', then "WE2".
    while (!value.empty() && value.back() == ' ')
        value.pop_back();
    return value;
}

} // namespace qx::restore
