/*
 * Builds a directory of symlinks to the programs in /usr/bin, skipping the names left out. A PATH
 * that points only there hides exactly those programs.
 */
#include "support/path_without.h"

#include <algorithm>

namespace qx::testing {

PathWithout::PathWithout(const std::vector<std::string>& left_out) {
    // mkdtemp creates the directory with mode 0700. The added exec bits let other users' processes
    // pass through it to the links.
    std::filesystem::permissions(m_dir.path(), std::filesystem::perms::owner_all |
                                                   std::filesystem::perms::group_exec |
                                                   std::filesystem::perms::others_exec);
    for (const auto& entry : std::filesystem::directory_iterator("/usr/bin")) {
        const auto name = entry.path().filename().string();
        if (std::find(left_out.begin(), left_out.end(), name) == left_out.end())
            std::filesystem::create_symlink(entry.path(), m_dir.path() / name);
    }
}

} // namespace qx::testing
