/*
 * Tests pick_backend_port with injected finders: it asks the finder up to ten times, skips a
 * suggestion that is already in use, and otherwise falls back to a port the OS assigns. Listener
 * holds a real loopback port, so the "taken" port is genuinely busy.
 */
#include "supervisor/port.h"
#include "test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace orvanta::testing {
namespace {

// Another program listening on a loopback port for the life of the object.
class Listener {
public:
    // sin_port stays zero, so the kernel picks a free port, and getsockname reads it back.
    Listener() : m_fd(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(m_fd.get(), 1) != 0 ||
            ::getsockname(m_fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen");
        }
        m_port = ntohs(address.sin_port);
    }
    std::uint16_t port() const { return m_port; }

private:
    UniqueFd m_fd;
    std::uint16_t m_port = 0;
};

// The first suggestion is busy, so it must be rejected with one warning naming the port and
// "(attempt 1)", and the second suggestion accepted.
TEST(PickBackendPort, UsesTheNextSuggestionWhenTheFirstIsTaken) {
    CapturedLog log;
    Listener taken;
    int calls = 0;
    auto finder = [&]() -> std::optional<std::uint16_t> {
        return ++calls == 1 ? std::optional(taken.port()) : find_free_port();
    };

    std::uint16_t port = pick_backend_port(finder);

    EXPECT_NE(port, taken.port());
    EXPECT_EQ(calls, 2);
    auto warnings = log.at(spdlog::level::warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(std::to_string(taken.port())), std::string::npos);
    EXPECT_NE(warnings[0].find("(attempt 1)"), std::string::npos);
    EXPECT_EQ(
        log.at(spdlog::level::info),
        std::vector<std::string>{"Found available port " + std::to_string(port) + " (attempt 2)"});
}

// A finder that never answers is asked ten times with no warning per attempt, then one fallback
// warning and an info naming the OS-assigned port.
TEST(PickBackendPort, FallsBackToAnOsAssignedPortAfterTenEmptyAnswers) {
    CapturedLog log;
    int calls = 0;
    std::uint16_t port = pick_backend_port([&]() -> std::optional<std::uint16_t> {
        ++calls;
        return std::nullopt;
    });

    EXPECT_EQ(calls, 10);
    EXPECT_NE(port, 0);
    EXPECT_EQ(log.at(spdlog::level::warn).size(), 1u); // silent retries, one fallback warning
    EXPECT_EQ(log.at(spdlog::level::info),
              std::vector<std::string>{"OS assigned port " + std::to_string(port)});
}

} // namespace
} // namespace orvanta::testing
