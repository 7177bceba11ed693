// A private Docker engine for tests: Debian's dockerd with its own data root, exec root and
// socket under a temporary directory, no bridge and no iptables rules (containers use host
// networking only). It never touches the machine's default socket or /var/lib/docker, and
// it is stopped (by the process id started here) when the object goes away. Images are made
// locally from busybox-static; nothing is pulled from a registry. Its clients run Compose v1
// (Debian's `docker-compose`), or v2 through a private DOCKER_CONFIG holding the plugin.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/service_process.h"

namespace qx::testing {

struct ProgramOutput {
    int status = -1;    // exit status, -1 when it could not run or was killed
    std::string output; // standard output and error, interleaved
};

// Runs `arguments` with `environment` added to ours; waits for it.
ProgramOutput run_captured(const std::vector<std::string>& arguments,
                           const std::map<std::string, std::string>& environment = {});

// Which Compose the engine's clients find: v1 is `docker-compose` on PATH, v2 the
// `docker compose` plugin (found first by the programs under test).
enum class Compose { v1, v2 };

class DockerEngine {
public:
    // Why no engine can run here at all (not root, packages missing, the v2 plugin not
    // fetched), for GTEST_SKIP.
    static std::optional<std::string> unavailable(Compose compose = Compose::v1);

    // Starts dockerd (overlay2, else vfs); only root may use its socket. When it cannot
    // start, failure() says why.
    explicit DockerEngine(Compose compose = Compose::v1);
    ~DockerEngine();
    DockerEngine(const DockerEngine&) = delete;
    DockerEngine& operator=(const DockerEngine&) = delete;

    const std::optional<std::string>& failure() const { return m_failure; }
    // DOCKER_HOST for clients of this engine ("unix://…/docker.sock").
    std::string host() const;
    // What a client of this engine needs: DOCKER_HOST, and for Compose v2 DOCKER_CONFIG.
    std::map<std::string, std::string> client_environment() const;
    // Debian's docker client against this engine.
    ProgramOutput docker(const std::vector<std::string>& arguments) const;
    // Builds `reference` from a busybox root file system; a different `revision` gives an
    // image with a different id under the same reference. Returns the image id.
    std::string build_image(const std::string& reference, const std::string& revision) const;
    // Lets the members of `user`'s group use the socket too (the SSH test account).
    void allow_user(const std::string& user) const;
    // Stops the daemon now (its socket then answers nothing).
    void stop();

private:
    bool start(const std::string& storage_driver);
    std::filesystem::path config_dir() const;

    TempDir m_dir;
    Compose m_compose;
    pid_t m_pid = -1;
    std::optional<std::string> m_failure;
};

} // namespace qx::testing
