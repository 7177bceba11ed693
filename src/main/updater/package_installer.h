// Hands a verified package to the system's installer with administrator rights, and the
// private directory the package waits in until then.
#pragma once

#include "supervisor/result.h"

#include <filesystem>
#include <string>
#include <vector>

namespace orvanta::updater {

// A fresh directory only this user can enter (mode 0700), removed with everything in it
// when the object goes. Nobody else can swap the package between its check and install.
class PrivateDirectory {
public:
    static Result<PrivateDirectory> create();
    PrivateDirectory(PrivateDirectory&& other) noexcept;
    PrivateDirectory& operator=(PrivateDirectory&&) = delete;
    ~PrivateDirectory();

    const std::filesystem::path& path() const { return m_path; }

private:
    explicit PrivateDirectory(std::filesystem::path path) : m_path(std::move(path)) {}
    std::filesystem::path m_path;
};

// The installer's command line for `package`: pkexec running the system's package tool on
// exactly that file. A fixed list, never a shell string.
std::vector<std::string> installer_command(const std::filesystem::path& package);

// Runs installer_command (pkexec is found on PATH) and waits for it; fails with the
// installer's own message when it does not succeed or the user declines.
Status install_package(const std::filesystem::path& package);

} // namespace orvanta::updater
