// A PATH directory on which some programs are missing although the machine has them
// (Docker, say, on a test machine that runs the real engine tests): links to every program
// of /usr/bin except those left out.
#pragma once

#include <string>
#include <vector>

#include "support/service_process.h"

namespace qx::testing {

class PathWithout {
public:
    explicit PathWithout(const std::vector<std::string>& left_out);
    std::string path() const { return m_dir.path().string(); }

private:
    TempDir m_dir;
};

} // namespace qx::testing
