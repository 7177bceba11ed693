// The serial-port owner registry and the tty-only opener: one holder per port, refusals
// that name the holder, and nothing but tty character devices ever opened.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "serial/port_owners.h"
#include "serial/tty_port.h"

namespace {

namespace fs = std::filesystem;
using qx::serial::PortOwners;
using qx::serial::TtyPort;

// A pseudo-terminal pair made by the test; the slave path stands for a device's port.
struct PseudoTerminal {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    std::string slave;
    PseudoTerminal() {
        EXPECT_GE(master, 0);
        grantpt(master);
        unlockpt(master);
        slave = ptsname(master);
    }
    ~PseudoTerminal() { close(master); }
};

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("qx-serial-" + std::to_string(getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

int status_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const qx::http::HttpError& error) {
        return error.status();
    }
    return 0;
}

TEST(PortOwners, SecondClaimantIsRefusedWithTheHolderNamedUntilRelease) {
    PortOwners owners;
    PseudoTerminal tty;
    {
        auto claim = owners.claim(tty.slave, "the serial wizard (session 1)");
        EXPECT_EQ(owners.holder_of(tty.slave), "the serial wizard (session 1)");
        try {
            owners.claim(tty.slave, "a camera session");
            FAIL() << "second claim accepted";
        } catch (const qx::serial::PortBusy& busy) {
            EXPECT_EQ(busy.status(), 409);
            EXPECT_NE(std::string(busy.what()).find("the serial wizard (session 1)"),
                      std::string::npos);
            EXPECT_NE(std::string(busy.what()).find(tty.slave), std::string::npos);
        }
        // Moving the claim keeps the port held; the moved-from object releases nothing.
        auto moved = std::move(claim);
        EXPECT_FALSE(claim.held());
        claim.release();
        EXPECT_TRUE(owners.holder_of(tty.slave));
    }
    EXPECT_FALSE(owners.holder_of(tty.slave));
    auto again = owners.claim(tty.slave, "factory restore");
    again.release();
    EXPECT_TRUE(owners.holdings().empty());
}

TEST(PortOwners, ALinkToAHeldPortIsTheSamePort) {
    PortOwners owners;
    PseudoTerminal tty;
    TempDir dir;
    fs::create_symlink(tty.slave, dir.path / "by-id-link");
    auto claim = owners.claim(tty.slave, "the serial wizard");
    EXPECT_EQ(status_of([&] { owners.claim((dir.path / "by-id-link").string(), "x"); }), 409);
}

TEST(PortOwners, AClaimMayOutliveItsRegistry) {
    PortOwners::Claim claim;
    {
        PortOwners owners;
        claim = owners.claim("/dev/ttyUSB-none", "restore");
    }
    claim.release(); // no crash, no leak
}

TEST(TtyPort, OpensAPseudoTerminalRawAtTheAskedSpeed) {
    PseudoTerminal tty;
    auto port = TtyPort::open(tty.slave, 921600);
    ASSERT_GE(port.fd(), 0);
    termios settings{};
    ASSERT_EQ(tcgetattr(port.fd(), &settings), 0);
    EXPECT_EQ(cfgetospeed(&settings), B921600);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(fcntl(port.fd(), F_GETFL) & O_NONBLOCK, 0);
    // Bytes pass unchanged both ways.
    ASSERT_EQ(write(tty.master, "a\r\n\x01", 4), 4);
    char buffer[8] = {};
    usleep(20000);
    EXPECT_EQ(read(port.fd(), buffer, sizeof buffer), 4);
    EXPECT_EQ(std::string(buffer, 4), "a\r\n\x01");
}

TEST(TtyPort, RefusesEverythingThatIsNoSerialPort) {
    TempDir dir;
    auto file = dir.path / "regular";
    std::ofstream(file) << "data";
    auto fifo = dir.path / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto socket_path = dir.path / "socket";
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    PseudoTerminal tty;

    struct Case {
        std::string path;
        int baud;
        int status;
    };
    const Case cases[] = {
        {file.string(), 115200, 400},
        {fifo.string(), 115200, 400}, // never blocks
        {socket_path.string(), 115200, 400},
        {dir.path.string(), 115200, 400},
        {"/dev/null", 115200, 400},
        {"/dev/zero", 115200, 400},
        {"/dev/ptmx", 115200, 400},
        {"/dev/tty", 115200, 400},
        {"/dev/mem", 115200, 404},
        {"/dev/ttyQX-missing", 115200, 404},
        {"dev/pts/0", 115200, 400},
        {"", 115200, 400},
        {tty.slave, 12345, 400},
        {tty.slave, 0, 400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_of([&] { TtyPort::open(c.path, c.baud); }), c.status)
            << c.path << " at " << c.baud;
    }
    close(listener);
}

} // namespace
