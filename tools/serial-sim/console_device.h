// `console` mode: a board's command console. Every received line is echoed, a few commands
// are answered, and `done` prints the completion marker that the serial wizard watches for.
#pragma once

#include <chrono>
#include <memory>
#include <random>

#include "device.h"

namespace sim {

struct ConsoleSettings {
    std::string banner;
    std::string prompt;
    std::string marker;
    int line_rate = 0; // baud whose pace the output keeps (8N1: 10 bits a byte); 0: at once
};

// Output held back to the pace of a serial line: `write` queues, `release` passes on what
// the line would have carried since the last call.
class PacedOutput : public Link {
public:
    explicit PacedOutput(int baud) : m_bytes_per_second(baud / 10.0) {}
    void write(std::string_view bytes) override { m_queue.append(bytes); }
    std::size_t pending() const override { return m_queue.size() - m_sent; }
    void release(Link& line);

private:
    double m_bytes_per_second;
    double m_budget = 0;
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
    std::string m_queue;
    std::size_t m_sent = 0;
};

class ConsoleDevice : public Device {
public:
    explicit ConsoleDevice(ConsoleSettings settings);
    void start(Link& link) override;
    void receive(std::string_view bytes, Link& link) override;
    std::optional<std::chrono::milliseconds> tick_interval() const override;
    void tick(Link& link) override;

private:
    void run(const std::string& line, Link& link);
    // Where answers go: the port itself, or the paced queue in front of it.
    Link& output(Link& port) { return m_paced ? static_cast<Link&>(*m_paced) : port; }

    ConsoleSettings m_settings;
    LineSplitter m_lines{4096};
    std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::mt19937 m_random{20261214};
    std::unique_ptr<PacedOutput> m_paced;
};

Mode console_mode();

} // namespace sim
