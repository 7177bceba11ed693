// The remote machine a devices-page request names: an SSH connection object sent as the
// JSON body itself or under its `connection` member.
#pragma once

#include <nlohmann/json.hpp>

#include "ssh/session.h"

namespace qx::docker_devices {

// Throws http::HttpError 422 when the body names no usable host, port or user.
ssh::Credentials connection_from(const nlohmann::json& body);

} // namespace qx::docker_devices
