/*
 * Maps a slash-separated request path onto a real path under a root directory. resolve_inside
 * rejects ".", "..", absolute paths and NUL bytes by looking at the text alone. It then resolves
 * symbolic links with weakly_canonical. The result is accepted only if it lies strictly below the
 * resolved root and no dangling link sits along the way.
 */
#include "security/safe_path.h"

namespace qx::security {
namespace {

// This compares whole path elements, not strings, so "/srv/data2/x" is not within "/srv/data"
// because "data2" and "data" differ as elements.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& candidate) {
    auto root_end = root.end();
    if (!root.empty() && root.filename().empty()) --root_end; // trailing separator
    return std::mismatch(root.begin(), root_end, candidate.begin(), candidate.end()).first ==
           root_end;
}

// A symbolic link on the way that points nowhere: nothing can be read or written through
// it, and creating directories there fails.
bool passes_broken_link(const std::filesystem::path& root, const std::filesystem::path& joined) {
    auto step = root;
    for (const auto& segment : joined) {
        step /= segment;
        std::error_code error;
        const auto status = std::filesystem::symlink_status(step, error);
        // Once a step is missing, no later step can be a link, so the walk stops with false.
        if (error || status.type() == std::filesystem::file_type::not_found) return false;
        if (std::filesystem::is_symlink(status) && !std::filesystem::exists(step, error))
            return true;
    }
    return false;
}

} // namespace

ResolvedPath resolve_inside(const std::filesystem::path& root, std::string_view relative) {
    if (relative.starts_with('/') || relative.find('\0') != std::string_view::npos) return {};
    std::filesystem::path joined;
    std::size_t start = 0;
    while (start <= relative.size()) {
        std::size_t end = relative.find('/', start);
        if (end == std::string_view::npos) end = relative.size();
        std::string_view segment = relative.substr(start, end - start);
        if (segment == ".." || segment == ".") return {};
        if (!segment.empty()) joined /= std::string(segment);
        start = end + 1;
    }
    if (joined.empty()) return {};

    std::error_code error;
    auto real_root = std::filesystem::weakly_canonical(root, error);
    if (error) return {PathCheck::outside, {}};
    auto real_path = std::filesystem::weakly_canonical(real_root / joined, error);
    // A result equal to the root, such as a link that points back at it, is refused too, so the
    // root itself is never handed out.
    if (error || !is_within(real_root, real_path) || real_path == real_root ||
        passes_broken_link(real_root, joined))
        return {PathCheck::outside, {}};
    return {PathCheck::inside, real_path};
}

} // namespace qx::security
