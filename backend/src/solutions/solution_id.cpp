/*
 * Validates solution ids: 1 to kMaxSolutionIdLength characters, starting with a lowercase ASCII
 * letter or a digit, then letters, digits, '_' or '-'. So "my-app_2" passes; "-app" and "App"
 * fail.
 */
#include "solutions/solution_id.h"

#include <algorithm>

namespace qx::solutions {
namespace {

bool is_lower_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

bool is_solution_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxSolutionIdLength || !is_lower_or_digit(id.front()))
        return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return is_lower_or_digit(c) || c == '_' || c == '-'; });
}

} // namespace qx::solutions
