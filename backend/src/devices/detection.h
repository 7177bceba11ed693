// Device detection for the deploy page: for each step of a solution, whether its device is
// there (this machine, a serial board), needs the user (SSH hosts, manual steps), or is
// missing.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "devices/serial_ports.h"
#include "solutions/solution.h"

namespace qx::devices {

struct DetectionFacts {
    std::vector<SerialPort> serial_ports;
    bool docker_available = false; // `docker` answers on this machine
};

// [{config_id, status, details}] for the steps the preset shows (all without a preset);
// status is `detected`, `manual_required` or `not_detected`.
nlohmann::json detect_devices(const solutions::Solution& solution, const std::string& preset_id,
                              const DetectionFacts& facts);

// True when a step needs `docker` on this machine (to know whether to look for it).
bool uses_local_docker(const solutions::Solution& solution);

} // namespace qx::devices
