// Shows a deployment's log stream in the terminal: log lines as they come and, when the
// output is a terminal, a progress bar kept on the last line; plain lines otherwise (for
// pipes, files and CI logs).
#pragma once

#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

namespace qx::cli {

class LogPrinter {
public:
    LogPrinter(std::ostream& out, bool terminal) : m_out(out), m_terminal(terminal) {}
    ~LogPrinter() { close(); }
    LogPrinter(const LogPrinter&) = delete;
    LogPrinter& operator=(const LogPrinter&) = delete;

    void show(const nlohmann::json& message);
    // Removes the progress bar (before other output follows).
    void close();

private:
    void line(const std::string& text);
    void draw_bar();

    std::ostream& m_out;
    bool m_terminal;
    bool m_bar_shown = false;
    int m_progress = 0;
    std::string m_stage;
};

// The text of a `log` message as a line: the message, after the level unless it is info.
std::string log_line(const nlohmann::json& message);

} // namespace qx::cli
