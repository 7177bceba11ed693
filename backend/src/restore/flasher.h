// What every kind of restore step is to the run: first `identify` (connect, read the chip
// or device id and compare it with the profile; nothing is written), then `write`. The run
// identifies every step before it writes any, so a wrong board is refused untouched.
#pragma once

#include <functional>
#include <string>

namespace qx::restore {

// Where a step reports to: log lines and its share of the progress (0.0 - 1.0).
struct StepReport {
    std::function<void(const std::string& level, const std::string& message)> log;
    std::function<void(double done)> progress;
};

class Flasher {
public:
    virtual ~Flasher() = default;
    // Throws (with a readable message) when the device is not the profile's.
    virtual void identify(const StepReport& report) = 0;
    virtual void write(const StepReport& report) = 0;
};

} // namespace qx::restore
