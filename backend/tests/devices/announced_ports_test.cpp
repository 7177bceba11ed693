// Ports announced by a running simulator: listed only while the announcing process runs and
// the path is one of this user's /dev/pts character devices.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "devices/announced_ports.h"
#include "support/service_process.h"

namespace {

namespace fs = std::filesystem;

class OwnPty {
public:
    // A pseudo-terminal master owned by this process; the slave's /dev/pts path is filled in only
    // when grantpt and unlockpt both succeed, so an empty path means setup failed.
    OwnPty() : m_fd(::posix_openpt(O_RDWR | O_NOCTTY)) {
        if (m_fd >= 0 && ::grantpt(m_fd) == 0 && ::unlockpt(m_fd) == 0) m_path = ::ptsname(m_fd);
    }
    ~OwnPty() {
        // The master is closed only on destruction, so the /dev/pts device exists for the whole
        // test.
        if (m_fd >= 0) ::close(m_fd);
    }
    const std::string& path() const { return m_path; }

private:
    int m_fd;
    std::string m_path;
};

// Forks a child that exits at once and reaps it, returning the id of a process that has already
// ended.
pid_t finished_process() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

void announce(const fs::path& dir, const std::string& name, const std::string& line) {
    // Writes one line to the file `name` in `dir`; the tests name the file after a process id and
    // write the device, a tab, then the description.
    std::ofstream(dir / name) << line << '\n';
}

TEST(AnnouncedPorts, OnlyRunningAnnouncersOfPseudoTerminals) {
    qx::testing::TempDir dir;
    OwnPty pty;
    ASSERT_FALSE(pty.path().empty());
    const auto self = std::to_string(::getpid());
    const auto parent = std::to_string(::getppid());
    const auto gone = std::to_string(finished_process());
    // Of the entries written here, only this one should be listed; the others name an ended
    // process, a non-/dev/pts path, a dot-prefixed file, a non-numeric name, and a subdirectory.
    announce(dir.path(), self, pty.path() + "\tSerial device simulator (console)");
    announce(dir.path(), gone, pty.path() + "\tstale: its process has ended");
    announce(dir.path(), parent, "/dev/null\tnot a pseudo-terminal");
    announce(dir.path(), "." + self, pty.path() + "\thalf-written file");
    announce(dir.path(), "notes", pty.path() + "\tnot a process id");
    fs::create_directory(dir.path() / "extra");

    auto ports = qx::devices::list_announced_ports(dir.path());
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0].device, pty.path());
    EXPECT_EQ(ports[0].description, "Serial device simulator (console)");
    // Announced ports never count as USB.
    EXPECT_FALSE(ports[0].usb);

    EXPECT_TRUE(qx::devices::list_announced_ports(dir.path() / "missing").empty());
    // A missing directory and an empty path both give an empty list rather than an error.
    EXPECT_TRUE(qx::devices::list_announced_ports({}).empty());
}

TEST(AnnouncedPorts, PathsOutsideDevPtsAreNeverListed) {
    qx::testing::TempDir dir;
    const auto self = std::to_string(::getpid());
    // Every iteration overwrites the same file named after this live process, so only one
    // candidate path is present at a time; "/dev/pts/../null" checks that a path is not accepted
    // on its prefix alone.
    for (const std::string path : {"/dev/pts/../null", "/dev/ptmx", "/etc/passwd", ""}) {
        announce(dir.path(), self, path + "\tbad");
        EXPECT_TRUE(qx::devices::list_announced_ports(dir.path()).empty()) << path;
    }
}

} // namespace
