/*
 * Returns `text` with each non-overlapping match of `pattern` replaced by what `rewrite` returns
 * for its groups (group 0 is the whole match), and all text between matches copied unchanged.
 */
#include "common/pattern_replace.h"

namespace qx {

std::string replace_matches(std::string_view text, const RE2& pattern,
                            const MatchRewriter& rewrite) {
    const int group_count = pattern.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> found(static_cast<std::size_t>(group_count));
    std::vector<std::string_view> groups(found.size());
    const re2::StringPiece input(text.data(), text.size());
    std::string out;
    std::size_t copied = 0;
    std::size_t at = 0;
    while (at <= text.size() &&
           pattern.Match(input, at, text.size(), RE2::UNANCHORED, found.data(), group_count)) {
        // A group that took no part in the match becomes an empty view.
        for (std::size_t i = 0; i < found.size(); ++i)
            groups[i] = found[i].data() ? std::string_view(found[i].data(), found[i].size())
                                        : std::string_view();
        const auto start = static_cast<std::size_t>(found[0].data() - text.data());
        out.append(text.substr(copied, start - copied)).append(rewrite(groups));
        copied = start + found[0].size();
        // After an empty match the search moves one byte on, so it ends: "x*" on "ab" matches
        // empty at 0, 1 and 2, with `at <= size` allowing the last.
        at = found[0].empty() ? copied + 1 : copied;
    }
    return out.append(text.substr(std::min(copied, text.size())));
}

} // namespace qx
