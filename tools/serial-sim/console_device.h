// `console` mode: a board's command console. Every received line is echoed, a few commands
// are answered, and `done` prints the completion marker that the serial wizard watches for.
#pragma once

#include <chrono>
#include <random>

#include "device.h"

namespace sim {

struct ConsoleSettings {
    std::string banner;
    std::string prompt;
    std::string marker;
};

class ConsoleDevice : public Device {
public:
    explicit ConsoleDevice(ConsoleSettings settings);
    void start(Link& link) override;
    void receive(std::string_view bytes, Link& link) override;

private:
    void run(const std::string& line, Link& link);

    ConsoleSettings m_settings;
    LineSplitter m_lines{4096};
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::mt19937 m_random{20261214};
};

Mode console_mode();

} // namespace sim
