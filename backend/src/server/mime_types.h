// Content types of the files the service serves (web UI, solution assets, videos).
#pragma once

#include <filesystem>
#include <string>

namespace qx::server {

// By file extension; "application/octet-stream" for unknown ones.
std::string content_type_for(const std::filesystem::path& path);

} // namespace qx::server
