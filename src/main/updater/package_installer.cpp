/*
 * Creates a private temporary directory that deletes itself, and runs apt-get through pkexec on
 * one package file, turning the outcome into a Status. install_package builds its argv from
 * installer_command, spawns it synchronously and sorts the result into success, a refusal by the
 * user, or a failure carrying the installer's last error line.
 */
#include "updater/package_installer.h"

#include "shared/gobject_ptr.h"

#include <glib.h>

#include <cstdlib>

namespace orvanta::updater {

namespace {

// pkexec's exit codes for a dismissed or denied authentication dialog; both are reported as a
// refusal, not as an installer failure.
constexpr int pkexec_dismissed = 126;
constexpr int pkexec_not_authorized = 127;

// Last line of `text`: trailing CR and LF are dropped first, so "E: broken\n" gives "E: broken",
// and text with no newline is returned whole.
std::string last_line(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    auto start = text.rfind('\n');
    return start == std::string::npos ? text : text.substr(start + 1);
}

} // namespace

Result<PrivateDirectory> PrivateDirectory::create() {
    std::string pattern =
        (std::filesystem::path(g_get_user_runtime_dir()) / "orvanta-update-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place and creates the directory with mode 0700; when that
    // fails, the temp directory is tried with a fresh pattern.
    if (!mkdtemp(pattern.data())) {
        pattern = (std::filesystem::path(g_get_tmp_dir()) / "orvanta-update-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            return Error{std::string("cannot create a private download directory: ") +
                         g_strerror(errno)};
    }
    return PrivateDirectory(pattern);
}

PrivateDirectory::PrivateDirectory(PrivateDirectory&& other) noexcept
    : m_path(std::move(other.m_path)) {
    // Leaves the source with an empty path so its destructor skips the removal and only one object
    // ever deletes the directory.
    other.m_path.clear();
}

PrivateDirectory::~PrivateDirectory() {
    if (m_path.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::vector<std::string> installer_command(const std::filesystem::path& package) {
    return {"pkexec", "/usr/bin/apt-get", "install", "-y", "--no-remove", package.string()};
}

Status install_package(const std::filesystem::path& package) {
    const auto command = installer_command(package);
    std::vector<char*> argv;
    for (const auto& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    char* raw_output = nullptr;
    char* raw_errors = nullptr;
    int wait_status = 0;
    GError* raw_error = nullptr;
    const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                  nullptr, &raw_output, &raw_errors, &wait_status, &raw_error);
    // Owned straight after the call so both output buffers and the error are freed on every return
    // path.
    shared::GCharPtr output(raw_output);
    shared::GCharPtr errors(raw_errors);
    shared::GErrorPtr error(raw_error);
    if (!ran) return Error{std::string("cannot start the installer: ") + error->message};
    if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0) return success();
    if (WIFEXITED(wait_status) && (WEXITSTATUS(wait_status) == pkexec_dismissed ||
                                   WEXITSTATUS(wait_status) == pkexec_not_authorized))
        return Error{"installation was not authorised"};
    // Only the last stderr line is kept; when stderr is empty, the exit status is reported
    // instead.
    std::string reason = last_line(errors ? errors.get() : "");
    if (reason.empty()) reason = "exit status " + std::to_string(WEXITSTATUS(wait_status));
    return Error{"the installer failed: " + reason};
}

} // namespace orvanta::updater
