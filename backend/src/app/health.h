// The body of GET /api/health. The server answers the probe while the service is still
// opening its storage (see main.cpp), so the body comes from the configuration alone.
#pragma once

#include <nlohmann/json.hpp>

#include "app/config.h"

namespace qx::app {

inline nlohmann::json health_body(const Config& config) {
    return {{"status", "ok"},
            {"version", service_version},
            {"focus_solution_id", config.focus_solution_id}};
}

} // namespace qx::app
