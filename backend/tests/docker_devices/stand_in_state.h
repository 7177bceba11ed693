// The state of the stand-in `docker` program (tests/fixtures/docker-stand-in/docker) as
// the devices-page tests arrange and read it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/service_process.h"

namespace qx::testing {

inline const std::filesystem::path kDockerStandIn = QX_TEST_FIXTURES_DIR "/docker-stand-in";
inline const std::filesystem::path kDockerDevicesCatalog =
    std::filesystem::path(__FILE__).parent_path() / "catalog";

// One container line of the stand-in's `containers` file.
struct ContainerRow {
    std::string name = "";
    std::string solution = ""; // empty: a container without our labels
    std::string image = "nginx:alpine";
    std::string state = "running";
    std::string environment = ""; // KEY=VALUE;...
    std::string volumes = "";     // a;b
    std::string image_id = "sha256:0";
    std::string ports = ""; // ip:host:container/proto;...
    std::string created = "2026-01-01T00:00:00Z";
    std::string project = "proj";

    std::string line() const {
        const std::vector<std::string> columns = {name,        project, solution, image, state,
                                                  environment, volumes, image_id, "",    "",
                                                  ports,       created, "web"};
        std::string text;
        for (const auto& column : columns)
            text += (text.empty() ? "" : "\t") + column;
        return text + "\n";
    }
};

class StandInState {
public:
    StandInState() { std::filesystem::permissions(m_dir.path(), std::filesystem::perms::all); }
    const std::filesystem::path& path() const { return m_dir.path(); }

    void reset() const {
        for (const char* file : {"daemon", "containers", "images", "registry", "calls.log"})
            std::filesystem::remove(path() / file);
    }
    void set_containers(const std::vector<ContainerRow>& rows) const {
        std::string text;
        for (const auto& row : rows)
            text += row.line();
        set("containers", text);
    }
    // "reference\tid" lines of the local images or of what a pull fetches.
    // Writable by everyone: over SSH the stand-in runs as the test account.
    void set(const char* file, const std::string& text) const {
        write_text(path() / file, text);
        std::filesystem::permissions(
            path() / file,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read | std::filesystem::perms::group_write |
                std::filesystem::perms::others_read | std::filesystem::perms::others_write);
    }
    std::string read(const char* file) const {
        return std::filesystem::exists(path() / file) ? read_text(path() / file) : "";
    }

private:
    TempDir m_dir;
};

} // namespace qx::testing
