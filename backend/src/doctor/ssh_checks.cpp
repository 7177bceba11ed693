/*
 * Checks an SSH target in stages: a plain TCP connect, then a full session opened against a
 * scratch copy of the known-hosts file. Each path through check_ssh appends ssh_reachable,
 * ssh_host_key and ssh_login in that order, marking later ones skipped when an earlier stage stops
 * the check, so the report always has the same shape. The host-key result comes from comparing the
 * copy's text before and after the session opens. The type of exception the session throws decides
 * which check fails. The live session is returned only when all three pass.
 */
#include "doctor/ssh_checks.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "store/file_descriptor.h"
#include "store/scratch_dir.h"

namespace qx::doctor {
namespace {

// Applies per address, so a name that resolves to several silent addresses can take several times
// this long.
constexpr int kConnectTimeoutMs = 5000;

std::string endpoint(const ssh::Credentials& credentials) {
    return credentials.host + ":" + std::to_string(credentials.port);
}

// Empty when a TCP connection to the SSH port succeeds, else why not.
std::string tcp_reachability(const ssh::Credentials& credentials) {
    addrinfo hints{};
    // Only the socket type is set, so any address family the resolver returns is tried, in its
    // order.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const auto port = std::to_string(credentials.port);
    if (int rc = ::getaddrinfo(credentials.host.c_str(), port.c_str(), &hints, &found); rc != 0)
        return std::string("the name does not resolve (") + ::gai_strerror(rc) + ")";
    // Frees the address list on every return path.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> addresses(found, ::freeaddrinfo);
    // Keeps only the last failure; a resolve that yields no entries leaves "no address".
    std::string reason = "no address";
    for (auto* address = found; address; address = address->ai_next) {
        store::FileDescriptor socket(
            ::socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK, 0));
        // A socket that cannot be created skips the address without changing the reason.
        if (socket.get() < 0) continue;
        int rc = ::connect(socket.get(), address->ai_addr, address->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd waiting{socket.get(), POLLOUT, 0};
            // Zero is a timeout and a negative value a poll error; both record the timeout message
            // and move to the next address.
            if (::poll(&waiting, 1, kConnectTimeoutMs) <= 0) {
                reason = "no answer within 5 s";
                continue;
            }
            // A non-blocking connect's outcome is read from SO_ERROR and copied into errno, so
            // strerror below reports the real cause, e.g. ECONNREFUSED gives "Connection refused".
            int error = 0;
            socklen_t length = sizeof error;
            ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
            rc = error == 0 ? 0 : -1;
            errno = error;
        }
        // The first address that connects ends the search.
        if (rc == 0) return "";
        reason = std::strerror(errno);
    }
    return reason;
}

CheckResult check(const char* id, CheckStatus status, std::string message, std::string fix = "") {
    // Results from these checks carry no params.
    return {id, status, std::move(message), std::move(fix), "", nlohmann::json::object()};
}

std::string file_text(const std::filesystem::path& path) {
    // Reads the whole file as bytes; a missing file gives an empty string.
    std::ifstream stream(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
}

} // namespace

std::unique_ptr<ssh::Session> check_ssh(const ssh::Credentials& credentials,
                                        const std::filesystem::path& known_hosts,
                                        std::vector<CheckResult>& checks) {
    const auto where = endpoint(credentials);
    // Reachability comes first, so an unreachable host fails fast and no session is attempted.
    if (auto reason = tcp_reachability(credentials); !reason.empty()) {
        checks.push_back(check("ssh_reachable", CheckStatus::failed,
                               "Cannot reach the SSH server at " + where + ": " + reason,
                               "Check the address and port, that the machine is on, and that "
                               "its SSH server runs (sudo systemctl start ssh)."));
        checks.push_back(check("ssh_host_key", CheckStatus::skipped, "Not checked"));
        checks.push_back(check("ssh_login", CheckStatus::skipped, "Not checked"));
        return nullptr;
    }
    checks.push_back(
        check("ssh_reachable", CheckStatus::passed, "The SSH server at " + where + " answers"));

    // A copy, so that checking remembers no new key.
    auto scratch =
        store::make_scratch_dir(std::filesystem::temp_directory_path(), "quorvex-doctor-");
    const auto copy = scratch.path() / "known_hosts";
    std::error_code ignored;
    // Errors are ignored: with no known-hosts file the copy is missing and `before` is empty.
    std::filesystem::copy_file(known_hosts, copy, ignored);
    const auto before = file_text(copy);
    // The fix names the real file, not the copy, and uses the bracketed [host]:port form.
    const auto host_key_fix =
        "If the machine was reinstalled, forget its old key: ssh-keygen -R '[" + credentials.host +
        "]:" + std::to_string(credentials.port) + "' -f " + known_hosts.string();
    try {
        auto session = std::make_unique<ssh::Session>(credentials, copy);
        // If opening the session added an entry to the copy, its text changed and the key was new;
        // unchanged text means it matched a remembered key.
        const bool known = file_text(copy) == before;
        checks.push_back(check("ssh_host_key", CheckStatus::passed,
                               known ? "The host key is the one remembered"
                                     : "The host key is new; it is remembered at the first "
                                       "deployment"));
        checks.push_back(
            check("ssh_login", CheckStatus::passed, "Logged in as " + credentials.username));
        return session;
    } catch (const ssh::HostKeyChanged& error) {
        checks.push_back(check("ssh_host_key", CheckStatus::failed, error.what(), host_key_fix));
        checks.push_back(check("ssh_login", CheckStatus::skipped, "Not checked"));
    } catch (const ssh::AuthenticationFailed& error) {
        // A refused login means the host key had already been accepted.
        checks.push_back(check("ssh_host_key", CheckStatus::passed, "The host key is accepted"));
        checks.push_back(check("ssh_login", CheckStatus::failed, error.what(),
                               "Check the user name and the password (or that the key is "
                               "authorised on the machine)."));
    } catch (const ssh::SshError& error) {
        checks.push_back(check("ssh_host_key", CheckStatus::skipped, "Not checked"));
        checks.push_back(check("ssh_login", CheckStatus::failed, error.what(),
                               "Check that the SSH server accepts logins from this machine."));
    }
    return nullptr;
}

} // namespace qx::doctor
