// Rewrites every match of a pattern in a text, in time linear in the text (RE2 never
// backtracks, so outside input cannot make it freeze or overflow the stack).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <re2/re2.h>

namespace qx {

// `groups[0]` is the whole match, then each capture group (a view with a null data()
// when it did not take part).
using MatchRewriter = std::function<std::string(const std::vector<std::string_view>& groups)>;

std::string replace_matches(std::string_view text, const RE2& pattern,
                            const MatchRewriter& rewrite);

} // namespace qx
