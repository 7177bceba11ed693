// Addresses of cameras the relay may open: only rtsp:// and rtsps:// with a host, so a
// request can never make the converter read a file, a device or another protocol.
#pragma once

#include <string>
#include <string_view>

namespace qx::preview {

// The address as given when it is a usable camera address; throws http::HttpError(422)
// with a readable reason otherwise.
std::string checked_camera_address(std::string_view address);

// The address without its user name and password, for logs and status answers.
std::string redacted_camera_address(std::string_view address);

} // namespace qx::preview
