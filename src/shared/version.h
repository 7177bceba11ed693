// Solution and application versions: dot-separated whole numbers ("1", "1.2", "2.0.10"), compared
// number by number with missing numbers counting as 0 ("1.2" equals "1.2.0").
#pragma once

#include <string_view>

namespace orvanta::shared {

bool is_valid_version(std::string_view text);

// Negative, zero or positive like strcmp. An empty text (an unversioned solution) is older
// than any version. Throws std::invalid_argument for a malformed version.
int compare_versions(std::string_view a, std::string_view b);

} // namespace orvanta::shared
