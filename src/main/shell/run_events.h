// Lifecycle events of the run loop, delivered one at a time on the main thread. Requests
// can be held back; `exit` is the loop ending.
#pragma once

#include <climits>
#include <functional>
#include <optional>
#include <string>

namespace orvanta::shell {

// The exit code with which a relaunch asks to exit.
inline constexpr int restart_exit_code = INT_MAX;

class RunEvent {
public:
    enum class Kind { exit_requested, window_close_requested, exit };

    static RunEvent exit_requested(std::optional<int> code) {
        return RunEvent(Kind::exit_requested, code, {});
    }
    static RunEvent window_close_requested(std::string label) {
        return RunEvent(Kind::window_close_requested, std::nullopt, std::move(label));
    }
    static RunEvent exit() { return RunEvent(Kind::exit, std::nullopt, {}); }

    Kind kind() const { return m_kind; }
    std::optional<int> exit_code() const { return m_code; }
    const std::string& window_label() const { return m_label; }

    // Holds the request back (exit_requested and window_close_requested only).
    void prevent_default() { m_prevented = true; }
    bool prevented() const { return m_prevented; }

private:
    RunEvent(Kind kind, std::optional<int> code, std::string label)
        : m_kind(kind), m_code(code), m_label(std::move(label)) {}

    Kind m_kind;
    std::optional<int> m_code;
    std::string m_label;
    bool m_prevented = false;
};

using RunEventHandler = std::function<void(RunEvent&)>;

} // namespace orvanta::shell
