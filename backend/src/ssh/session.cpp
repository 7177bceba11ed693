/*
 * Wraps one libssh connection in `Session`. The constructor validates the credentials, connects,
 * checks the host key under a process-wide lock, then logs in with a password (with
 * keyboard-interactive as fallback) or with keys. `exec` streams a command's output as lines until
 * end of file, cancellation or timeout, `run` joins that output into one string, and `upload`
 * copies files over SFTP. Every libssh handle is owned by a `unique_ptr` with a deleter, so it is
 * freed on each exit, thrown errors included.
 */
#include "ssh/session.h"

#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "deploy/line_splitter.h"

namespace qx::ssh {
namespace {

using Clock = std::chrono::steady_clock;

// Two threads must not rewrite the known-hosts file at the same time.
std::mutex& known_hosts_mutex() {
    // A function-local static is created on first use, whatever the order in which the program
    // initialises its globals.
    static std::mutex mutex;
    return mutex;
}

void initialise_library() {
    static std::once_flag once;
    // `ssh_init` runs once per process, even when sessions are opened from several threads at
    // once.
    std::call_once(once, [] { ssh_init(); });
}

struct SessionDeleter {
    void operator()(ssh_session session) const {
        // Disconnects first only when a connection was made, since construction can fail before
        // `ssh_connect`.
        if (ssh_is_connected(session)) ssh_disconnect(session);
        ssh_free(session);
    }
};
struct ChannelDeleter {
    void operator()(ssh_channel channel) const {
        ssh_channel_close(channel);
        ssh_channel_free(channel);
    }
};
struct SftpDeleter {
    void operator()(sftp_session sftp) const { sftp_free(sftp); }
};
struct SftpFileDeleter {
    void operator()(sftp_file file) const { sftp_close(file); }
};
struct KeyDeleter {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};

using SessionPtr = std::unique_ptr<ssh_session_struct, SessionDeleter>;
using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelDeleter>;
using SftpPtr = std::unique_ptr<sftp_session_struct, SftpDeleter>;
using SftpFilePtr = std::unique_ptr<sftp_file_struct, SftpFileDeleter>;

std::string where(const Credentials& c) {
    return c.host + ":" + std::to_string(c.port);
}

std::string fingerprint(ssh_session session) {
    ssh_key raw = nullptr;
    // Any step that fails yields "unknown", so building the error message never throws over it.
    if (ssh_get_server_publickey(session, &raw) != SSH_OK) return "unknown";
    std::unique_ptr<ssh_key_struct, KeyDeleter> key(raw);
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(key.get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0)
        return "unknown";
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    std::string result = text ? text : "unknown";
    ssh_string_free_char(text);
    ssh_clean_pubkey_hash(&hash);
    return result;
}

void verify_host(ssh_session session, const Credentials& c, const std::filesystem::path& file) {
    // The lock covers both the check and the write of the file, so two first contacts do not write
    // at the same time.
    std::lock_guard lock(known_hosts_mutex());
    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return;
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        throw HostKeyChanged(
            "The host key of " + where(c) + " has changed (now " + fingerprint(session) +
            "). Someone may be intercepting the connection; if the machine was reinstalled, "
            "remove its line from " +
            file.string() + " and try again. Connection refused.");
    case SSH_KNOWN_HOSTS_NOT_FOUND:
    case SSH_KNOWN_HOSTS_UNKNOWN:
        // First contact: remember the key, later connections must present the same one.
        std::filesystem::create_directories(file.parent_path());
        if (ssh_session_update_known_hosts(session) != SSH_OK)
            throw SshError("Cannot remember the host key of " + where(c) + ": " +
                           ssh_get_error(session));
        ::chmod(file.c_str(), 0600);
        return;
    case SSH_KNOWN_HOSTS_ERROR:
    default:
        throw SshError("Cannot check the host key of " + where(c) + ": " + ssh_get_error(session));
    }
}

bool password_login(ssh_session session, const std::string& password) {
    if (ssh_userauth_password(session, nullptr, password.c_str()) == SSH_AUTH_SUCCESS) return true;
    // Servers that only offer keyboard-interactive ask for the same password.
    int rc = ssh_userauth_kbdint(session, nullptr, nullptr);
    // At most four rounds of prompts; every prompt in a round gets the same password.
    for (int round = 0; rc == SSH_AUTH_INFO && round < 4; ++round) {
        for (int i = 0; i < ssh_userauth_kbdint_getnprompts(session); ++i)
            ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(i), password.c_str());
        rc = ssh_userauth_kbdint(session, nullptr, nullptr);
    }
    return rc == SSH_AUTH_SUCCESS;
}

} // namespace

struct Session::Impl {
    SessionPtr session;
};

Session::Session(const Credentials& credentials, const std::filesystem::path& known_hosts_file,
                 std::chrono::seconds connect_timeout)
    : m_impl(std::make_unique<Impl>()), m_credentials(credentials) {
    initialise_library();
    if (credentials.host.empty()) throw SshError("No host given");
    if (credentials.port < 1 || credentials.port > 65535)
        throw SshError("Invalid SSH port " + std::to_string(credentials.port));
    if (credentials.username.empty()) throw SshError("No user name given");
    m_impl->session.reset(ssh_new());
    if (!m_impl->session) throw SshError("Cannot create an SSH session");
    ssh_session s = m_impl->session.get();
    long timeout = connect_timeout.count();
    int process_config = 0;
    unsigned port = static_cast<unsigned>(credentials.port);
    // Zero stops libssh from reading the user's SSH config files, so only the options below apply.
    ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &process_config);
    ssh_options_set(s, SSH_OPTIONS_HOST, credentials.host.c_str());
    ssh_options_set(s, SSH_OPTIONS_PORT, &port);
    ssh_options_set(s, SSH_OPTIONS_USER, credentials.username.c_str());
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout);
    ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, known_hosts_file.c_str());
    // Points the system-wide known-hosts lookup at a path that cannot exist, so only our own file
    // decides.
    ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/nonexistent");
    if (ssh_connect(s) != SSH_OK)
        throw SshError("Cannot connect to " + where(credentials) + ": " + ssh_get_error(s));
    // The host is checked before any login, so a password is never sent to an unknown or changed
    // key.
    verify_host(s, credentials, known_hosts_file);
    // An empty password means key login through the agent or the default key files.
    bool ok = credentials.password.empty()
                  ? ssh_userauth_publickey_auto(s, nullptr, nullptr) == SSH_AUTH_SUCCESS
                  : password_login(s, credentials.password);
    if (!ok)
        throw AuthenticationFailed(
            "Authentication failed for " + credentials.username + "@" + where(credentials) +
            (credentials.password.empty() ? ": no key was accepted (enter a password)"
                                          : ": wrong user name or password"));
}

Session::~Session() = default;

ExecResult Session::exec(const std::string& command, const RemoteLineHandler& on_lines,
                         const ExecOptions& options) {
    ssh_session s = m_impl->session.get();
    ChannelPtr channel(ssh_channel_new(s));
    if (!channel || ssh_channel_open_session(channel.get()) != SSH_OK)
        throw SshError("Cannot open an SSH channel: " + std::string(ssh_get_error(s)));
    if (ssh_channel_request_exec(channel.get(), command.c_str()) != SSH_OK)
        throw SshError("Cannot run the command over SSH: " + std::string(ssh_get_error(s)));
    // The whole input is written and the end of file sent before any output is read.
    if (!options.input.empty())
        ssh_channel_write(channel.get(), options.input.data(),
                          static_cast<uint32_t>(options.input.size()));
    ssh_channel_send_eof(channel.get());

    ExecResult result;
    deploy::LineSplitter out_lines, err_lines;
    auto deliver = [&](RemoteStream stream, std::vector<std::string> lines) {
        if (!lines.empty()) on_lines(stream, std::move(lines));
    };
    const auto deadline = Clock::now() + options.timeout;
    char buffer[32768];
    while (true) {
        // Cancellation and the deadline are checked once per pass; a pass waits at most about 100
        // ms, 50 ms on each stream.
        if (options.cancel && options.cancel->load()) {
            result.cancelled = true;
            break;
        }
        if (Clock::now() >= deadline) {
            result.timed_out = true;
            break;
        }
        bool got = false;
        for (int is_stderr = 0; is_stderr < 2; ++is_stderr) {
            // Standard output is read first, then standard error, each with a 50 ms wait.
            int n = ssh_channel_read_timeout(channel.get(), buffer, sizeof buffer, is_stderr, 50);
            if (n == SSH_ERROR)
                throw SshError("SSH connection lost: " + std::string(ssh_get_error(s)));
            if (n > 0) {
                got = true;
                auto& splitter = is_stderr ? err_lines : out_lines;
                deliver(is_stderr ? RemoteStream::err : RemoteStream::out,
                        splitter.feed(std::string_view(buffer, std::size_t(n))));
            }
        }
        // The loop ends only on a pass that read nothing after the remote side sent end of file,
        // so output still buffered is drained first.
        if (!got && ssh_channel_is_eof(channel.get())) break;
    }
    // Flushes any final line that had no newline; a lost connection throws above and skips this.
    deliver(RemoteStream::out, out_lines.finish());
    deliver(RemoteStream::err, err_lines.finish());
    if (!result.cancelled && !result.timed_out)
        result.exit_status = ssh_channel_get_exit_status(channel.get());
    return result;
}

std::pair<int, std::string> Session::run(const std::string& command, const ExecOptions& options) {
    std::string output;
    auto result = exec(
        command,
        [&](RemoteStream, std::vector<std::string> lines) {
            for (auto& line : lines) {
                if (!output.empty()) output += '\n';
                output += line;
            }
        },
        options);
    return {result.exit_status, output};
}

void Session::upload(const std::filesystem::path& local, const std::string& remote_path) {
    ssh_session s = m_impl->session.get();
    SftpPtr sftp(sftp_new(s));
    if (!sftp || sftp_init(sftp.get()) != SSH_OK)
        throw SshError("Cannot start SFTP: " + std::string(ssh_get_error(s)));
    auto fail = [&](const std::string& what, const std::string& path) {
        throw SshError(what + " " + path + " over SFTP failed (SFTP error " +
                       std::to_string(sftp_get_error(sftp.get())) + ")");
    };
    // Creates each prefix of the path in turn: "a/b/c" tries "a", "a/b", then "a/b/c"; for "/x/y"
    // the empty first prefix is skipped.
    auto make_dirs = [&](const std::string& path) {
        std::string partial;
        std::size_t start = 0;
        while (start <= path.size()) {
            auto slash = path.find('/', start);
            if (slash == std::string::npos) slash = path.size();
            partial = path.substr(0, slash);
            if (!partial.empty() && partial != "." &&
                sftp_mkdir(sftp.get(), partial.c_str(), 0755) != 0 &&
                sftp_get_error(sftp.get()) != SSH_FX_FILE_ALREADY_EXISTS) {
                // Another mkdir failure is accepted when the path already exists; only a failing
                // stat aborts.
                sftp_attributes attributes = sftp_stat(sftp.get(), partial.c_str());
                if (!attributes) fail("Creating", partial);
                sftp_attributes_free(attributes);
            }
            start = slash + 1;
        }
    };
    auto send_file = [&](const std::filesystem::path& file, const std::string& target) {
        // `status` follows links, so a single file passed as a link sends its target's mode and
        // content.
        auto mode = std::filesystem::status(file).permissions();
        SftpFilePtr remote(sftp_open(sftp.get(), target.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     static_cast<mode_t>(mode) & 0777));
        if (!remote) fail("Writing", target);
        std::ifstream input(file, std::ios::binary);
        if (!input) throw SshError("Cannot read " + file.string());
        char buffer[32768];
        while (input) {
            input.read(buffer, sizeof buffer);
            auto n = input.gcount();
            // A short write counts as a failure, so partly written files are reported.
            if (n > 0 && sftp_write(remote.get(), buffer, std::size_t(n)) != n)
                fail("Writing", target);
        }
        // The mode given to `sftp_open` applies only when the file is created, so it is set again
        // for files that already existed.
        sftp_chmod(sftp.get(), target.c_str(), static_cast<mode_t>(mode) & 0777);
    };
    if (std::filesystem::is_directory(local)) {
        make_dirs(remote_path);
        // This iterator does not descend into linked directories, and links are skipped below.
        for (const auto& entry : std::filesystem::recursive_directory_iterator(local)) {
            auto target =
                remote_path + "/" + std::filesystem::relative(entry.path(), local).generic_string();
            // A link could point anywhere on this machine: only real files are sent.
            if (entry.is_symlink()) continue;
            if (entry.is_directory())
                make_dirs(target);
            else if (entry.is_regular_file())
                send_file(entry.path(), target);
        }
    } else {
        auto slash = remote_path.rfind('/');
        // Only the parent directories are created; a bare file name goes to the login directory.
        if (slash != std::string::npos) make_dirs(remote_path.substr(0, slash));
        send_file(local, remote_path);
    }
}

} // namespace qx::ssh
