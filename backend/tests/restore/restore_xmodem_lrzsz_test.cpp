// The XMODEM-1K uploader against Debian's lrzsz `rx` on a pseudo-terminal pair: an
// independent receiver, in CRC-16 and in checksum mode, with a last piece that needs a 1K
// block and one that fits a 128-byte block.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "restore/serial_link.h"
#include "restore/xmodem_sender.h"
#include "support/service_process.h"

extern char** environ;

namespace qx::testing {
namespace {

struct Upload {
    const char* name;
    bool crc;
    std::size_t size;
};

class XmodemAgainstRx : public ::testing::TestWithParam<Upload> {};

std::string sample(std::size_t size) {
    std::string data(size, '\0');
    std::uint32_t state = 7;
    for (auto& byte : data) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<char>(state >> 16);
    }
    return data;
}

TEST_P(XmodemAgainstRx, RxReceivesTheImage) {
    if (access("/usr/bin/rx", X_OK) != 0) GTEST_SKIP() << "lrzsz is not installed";
    const auto& upload = GetParam();
    TempDir dir;
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    auto out = (dir.path() / "image.bin").string();
    std::vector<std::string> words = {"/usr/bin/rx", "--xmodem", "--binary", "--quiet"};
    if (upload.crc) words.push_back("--with-crc");
    words.push_back("image.bin"); // rx refuses absolute paths: it runs in the directory
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, slave, STDOUT_FILENO);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);

    // The slave stays open here too, as a serial port stays when the receiver program ends.
    auto data = sample(upload.size);
    std::size_t reported = 0;
    restore::SerialLink link(master);
    try {
        restore::xmodem_send(link, data, [&](std::size_t sent) { reported = sent; },
                             {std::chrono::seconds(10), std::chrono::seconds(3)});
    } catch (const restore::LinkError& error) {
        // rx flushes its terminal (TCIOFLUSH) right after its last ACK and exits; on a
        // pseudo-terminal that can drop the ACK of EOT before we read it (a serial line
        // drains first). Only that last confirmation may go missing.
        EXPECT_STREQ(error.what(), "The receiver did not confirm the end of the upload");
    }
    int status = -1;
    waitpid(pid, &status, 0);
    close(slave);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "rx status " << status;
    EXPECT_EQ(reported, data.size());
    auto received = read_text(out);
    // XMODEM carries no length: rx keeps the 0x1A padding of the last block.
    auto block = upload.size % 1024 <= 128 && upload.size % 1024 != 0 ? 128u : 1024u;
    ASSERT_EQ(received.size() % block, 0u);
    ASSERT_GE(received.size(), data.size());
    EXPECT_TRUE(received.compare(0, data.size(), data) == 0) << "the received bytes differ";
    EXPECT_EQ(received.find_first_not_of('\x1a', data.size()), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modes, XmodemAgainstRx,
                         ::testing::Values(Upload{"crc_1k_tail", true, 70000},
                                           Upload{"crc_128_tail", true, 3 * 1024 + 100},
                                           Upload{"checksum", false, 5000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(XmodemSender, AReceiverThatNeverAsksEndsTheUploadWithAClearError) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    restore::SerialLink link(master);
    try {
        restore::xmodem_send(link, "data", {}, {std::chrono::milliseconds(300)});
        FAIL() << "the upload went on without a receiver";
    } catch (const restore::LinkError& error) {
        EXPECT_STREQ(error.what(), "The receiver did not ask for the upload");
    }
    close(slave);
    close(master);
}

TEST(XmodemSender, CrcMatchesTheStandardCheckValue) {
    EXPECT_EQ(restore::xmodem_crc("123456789"), 0x31C3);
}

} // namespace
} // namespace qx::testing
