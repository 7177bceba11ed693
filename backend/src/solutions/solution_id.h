// The rule every solution id follows: it names a directory of a catalogue layer, so it can
// never be hidden (".imports", ".staging-…"), reserved ("_…"), or hold a path separator.
#pragma once

#include <cstddef>
#include <string_view>

namespace qx::solutions {

inline constexpr std::size_t kMaxSolutionIdLength = 128;

// A lower-case letter or digit, then lower-case letters, digits, '_' and '-'.
bool is_solution_id(std::string_view id);

} // namespace qx::solutions
