/*
 * Prints a deployment's messages. Log lines always come out as lines; progress is one redrawn bar
 * on a terminal, or "[N%] stage" lines otherwise.
 */
#include "cli/log_printer.h"

#include <algorithm>

namespace qx::cli {
namespace {

constexpr int kBarWidth = 30;
constexpr std::size_t kStageWidth = 48;
constexpr const char* kClearLine = "\r\033[K";

} // namespace

std::string log_line(const nlohmann::json& message) {
    const auto level = message.value("level", "info");
    const auto text = message.value("message", "");
    // A message without a level counts as info and shows only its text;
    // {"level":"warn","message":"x"} gives "warn: x".
    return level == "info" ? text : level + ": " + text;
}

void LogPrinter::show(const nlohmann::json& message) {
    const auto type = message.value("type", "");
    if (type == "log") {
        line(log_line(message));
    } else if (type == "progress") {
        if (message.contains("progress") && message["progress"].is_number())
            m_progress = std::clamp(message["progress"].get<int>(), 0, 100);
        // A progress message without text keeps the previous stage.
        if (auto text = message.value("message", ""); !text.empty()) m_stage = text;
        if (m_terminal)
            draw_bar();
        else
            line("[" + std::to_string(m_progress) + "%] " + m_stage);
    } else if (type == "docker_not_installed") {
        line("error: " + message.value("message", ""));
    }
}

void LogPrinter::line(const std::string& text) {
    // While a bar is on screen, the line replaces it and the bar is redrawn below, so the bar
    // stays last.
    if (m_bar_shown) m_out << kClearLine;
    m_out << text << '\n';
    if (m_bar_shown) draw_bar();
    m_out.flush();
}

void LogPrinter::draw_bar() {
    // For example, 42% fills 42*30/100 = 12 cells with '#' and leaves 18 '-'.
    const int filled = m_progress * kBarWidth / 100;
    auto stage = m_stage.size() > kStageWidth ? m_stage.substr(0, kStageWidth - 1) + "…" : m_stage;
    m_out << kClearLine << '[' << std::string(filled, '#') << std::string(kBarWidth - filled, '-')
          << "] " << m_progress << "% " << stage;
    m_out.flush();
    m_bar_shown = true;
}

void LogPrinter::close() {
    // Does nothing when no bar is shown, so it can be called before any other output and again at
    // the end of a step.
    if (!m_bar_shown) return;
    m_out << kClearLine;
    m_out.flush();
    m_bar_shown = false;
}

} // namespace qx::cli
