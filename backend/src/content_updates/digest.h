// SHA-256 of a downloaded package, as the content index writes it.
#pragma once

#include <string>
#include <string_view>

namespace qx::content_updates {

// 64 lower-case hex digits.
std::string sha256_hex(std::string_view data);

} // namespace qx::content_updates
