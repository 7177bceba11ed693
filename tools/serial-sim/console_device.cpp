/*
 * Implements the console mode: received bytes are cut into lines, and each line is echoed, run as
 * a command and followed by the prompt, while start prints the banner and the first prompt. Every
 * answer goes through output(), so with a nonzero line rate it lands in a PacedOutput queue that
 * tick drains every 2 ms at the line's pace; with rate 0 it goes straight to the port. Commands
 * are matched on their first word, and burst and garbage take a byte count that count_of checks.
 */
#include "console_device.h"

#include <string>

namespace sim {
namespace {

constexpr const char* kHelp =
    "commands:\r\n"
    "  help              this list\r\n"
    "  version           firmware version\r\n"
    "  status            uptime\r\n"
    "  done [MESSAGE]    print the completion marker (and MESSAGE)\r\n"
    "  burst N           print N bytes of text (N <= 100000000)\r\n"
    "  garbage N         print N random bytes, not text (N <= 1000000)\r\n"
    "  reboot            print the boot banner again\r\n";

// The first word and the rest of a command line.
std::pair<std::string, std::string> split_command(const std::string& line) {
    // Only the first space splits, and the spaces after it are skipped, so "done   a b" gives
    // {"done", "a b"}. Any later spaces stay in the argument.
    auto space = line.find(' ');
    if (space == std::string::npos) return {line, ""};
    auto rest = line.find_first_not_of(' ', space);
    return {line.substr(0, space), rest == std::string::npos ? "" : line.substr(rest)};
}

// Accepts only 1 to 12 decimal digits, so signs, spaces and trailing text are refused. A value
// above max also gives nullopt: "007" gives 7, while "" or "1e3" gives nullopt.
std::optional<long> count_of(const std::string& text, long max) {
    if (text.empty() || text.size() > 12 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    long value = std::stol(text);
    if (value > max) return std::nullopt;
    return value;
}

// N bytes of numbered 64-byte text lines, the last one cut.
std::string burst_text(long size) {
    std::string text;
    text.reserve(size);
    // Each row is padded with dots to 62 characters before CR LF, so every whole line is 64 bytes.
    // Size 130 builds three lines (192 bytes), and resize cuts the third to 2 bytes. Size 0 builds
    // nothing and returns an empty string.
    for (long line = 0; static_cast<long>(text.size()) < size; ++line) {
        auto row = "burst line " + std::to_string(line) + " ";
        row.append(62 - std::min<std::size_t>(row.size(), 62), '.');
        text += row + "\r\n";
    }
    text.resize(size);
    return text;
}

} // namespace

void PacedOutput::release(Link& line) {
    auto now = std::chrono::steady_clock::now();
    // Elapsed seconds times bytes per second adds to the budget, capped at a twentieth of a
    // second's worth. At 115200 baud (11520 bytes/s) the cap is 576 bytes, and a 2 ms tick adds
    // about 23.
    double elapsed = std::chrono::duration<double>(now - m_last).count();
    m_last = now;
    // An idle line saves up no more than a short moment's worth.
    m_budget = std::min(m_budget + elapsed * m_bytes_per_second, m_bytes_per_second / 20);
    // Only whole bytes are sent, and the leftover fraction of the budget carries into the next
    // call.
    auto count = std::min<std::size_t>(pending(), static_cast<std::size_t>(m_budget));
    if (count == 0) return;
    line.write(std::string_view(m_queue).substr(m_sent, count));
    m_sent += count;
    m_budget -= static_cast<double>(count);
    // Once everything queued has gone out, the queue is emptied so it does not keep growing. Until
    // then, m_sent indexes into it.
    if (m_sent == m_queue.size()) {
        m_queue.clear();
        m_sent = 0;
    }
}

ConsoleDevice::ConsoleDevice(ConsoleSettings settings) : m_settings(std::move(settings)) {
    // With line rate 0 no PacedOutput exists, so output() returns the port itself and
    // tick_interval asks for no ticks.
    if (m_settings.line_rate > 0) m_paced = std::make_unique<PacedOutput>(m_settings.line_rate);
}

void ConsoleDevice::start(Link& port) {
    auto& link = output(port);
    if (!m_settings.banner.empty()) link.write(m_settings.banner + "\r\n");
    link.write(m_settings.prompt);
}

std::optional<std::chrono::milliseconds> ConsoleDevice::tick_interval() const {
    if (!m_paced) return std::nullopt;
    return std::chrono::milliseconds(2);
}

void ConsoleDevice::tick(Link& port) {
    if (m_paced) m_paced->release(port);
}

void ConsoleDevice::receive(std::string_view bytes, Link& port) {
    auto& link = output(port);
    // Only complete lines come back from feed, and the unfinished rest waits for the next call.
    // Echo, answer and prompt all go through the same link, so pacing keeps them in that order.
    for (const auto& line : m_lines.feed(bytes)) {
        link.write(line + "\r\n"); // the echo
        run(line, link);
        link.write(m_settings.prompt);
    }
}

void ConsoleDevice::run(const std::string& line, Link& link) {
    auto [command, argument] = split_command(line);
    // A blank line, or one starting with a space, has an empty first word and gets only the echo
    // and prompt from receive.
    if (command.empty()) return;
    if (command == "help") {
        link.write(kHelp);
    } else if (command == "version") {
        link.write("serial-device-sim console 1.0\r\n");
    } else if (command == "status") {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::steady_clock::now() - m_started)
                           .count();
        link.write("OK uptime=" + std::to_string(seconds) + "s\r\n");
    } else if (command == "done") {
        link.write(m_settings.marker + (argument.empty() ? "" : " " + argument) + "\r\n");
    } else if (command == "burst" || command == "garbage") {
        bool text = command == "burst";
        // A missing, non-numeric or too large count gives the ERR line. Burst allows up to
        // 100000000 bytes and garbage up to 1000000.
        auto count = count_of(argument, text ? 100'000'000 : 1'000'000);
        if (!count) {
            link.write("ERR " + command + " needs a byte count\r\n");
        } else if (text) {
            link.write(burst_text(*count));
        } else {
            std::string bytes(*count, '\0');
            for (auto& byte : bytes)
                byte = static_cast<char>(m_random() & 0xFF);
            link.write(bytes);
            link.write("\r\n");
        }
    } else if (command == "reboot") {
        // start writes through output(link), which lands in the same place as link. The prompt
        // then appears twice: once from start and once from receive.
        start(link);
    } else {
        link.write("ERR unknown command: " + command + " (try help)\r\n");
    }
}

Mode console_mode() {
    return {"console",
            "a command console: echoes lines, answers help, version, status, done, burst, "
            "garbage, reboot",
            {{"banner", "TEXT", "Simulated board ready", "printed at start and on reboot"},
             {"prompt", "TEXT", "> ", "printed after each answer"},
             {"marker", "TEXT", "[[STEP_DONE]]", "the completion line `done` prints"},
             {"line-rate", "BAUD", "0",
              "print no faster than a serial line of this speed (0: at once)"}},
            [](const Options& options, const Mode& mode) -> std::unique_ptr<Device> {
                // The line rate is bounded to 0 to 4000000. Option lookups throw on bad values,
                // and create passes those exceptions on.
                return std::make_unique<ConsoleDevice>(ConsoleSettings{
                    option_text(options, mode, "banner"), option_text(options, mode, "prompt"),
                    option_text(options, mode, "marker"),
                    option_number(options, mode, "line-rate", 0, 4000000)});
            }};
}

} // namespace sim
