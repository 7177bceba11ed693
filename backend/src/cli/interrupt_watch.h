// Ctrl-C (SIGINT) and SIGTERM while a command runs: noted instead of ending the process, so
// the command can stop its work cleanly. The previous handlers come back afterwards.
#pragma once

#include <csignal>

namespace qx::cli {

class InterruptWatch {
public:
    InterruptWatch();
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool requested() const noexcept;

private:
    struct sigaction m_previous_int {};
    struct sigaction m_previous_term {};
};

} // namespace qx::cli
