// What the real-engine tests share: a private engine with the app's image built, and the
// service pointed at it with Debian's docker and docker-compose on PATH (Debian 12 has no
// `docker compose` plugin, so this runs the Compose v1 path).
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/deployment_client.h"
#include "support/docker_engine.h"
#include "support/service_process.h"

namespace qx::testing {

inline const std::filesystem::path kEngineCatalog = QX_TEST_FIXTURES_DIR "/docker-engine/catalog";
inline constexpr const char* kEngineImage = "127.0.0.1:1/qx/engine-web:v1";
inline constexpr const char* kEngineProject = "orvanta-engine-app";

// The engine, or a skip with the reason it cannot run.
#define QX_REQUIRE_ENGINE(engine)                                                                  \
    do {                                                                                           \
        if ((engine).failure()) GTEST_SKIP() << "no Docker engine here: " << *(engine).failure();  \
    } while (0)

inline ServiceOptions engine_service_options(const DockerEngine& engine) {
    ServiceOptions options;
    options.environment = {{"QX_SOLUTIONS_DIR", kEngineCatalog.string()},
                           {"DOCKER_HOST", engine.host()},
                           {"PATH", "/usr/bin:/bin"}};
    return options;
}

// The value of one Go template of `docker inspect` for a container.
inline std::string inspect(const DockerEngine& engine, const std::string& container,
                           const std::string& format) {
    auto output = engine.docker({"inspect", "--format", format, container}).output;
    return output.substr(0, output.find('\n'));
}

} // namespace qx::testing
