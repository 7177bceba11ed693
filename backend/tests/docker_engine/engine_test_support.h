// What the real-engine tests share: a private engine with the app's image built, and the
// service pointed at it with Debian's docker and docker-compose on PATH. Every test runs
// once per Compose generation: v1 is Debian 12's `docker-compose`; v2 is the plugin from
// scripts/fetch-compose-v2.sh, given to the clients through a private DOCKER_CONFIG (those
// cases skip when it has not been fetched).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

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
        if ((engine).failure())                                                                    \
            GTEST_SKIP() << "no Docker engine test here: " << *(engine).failure();                 \
    } while (0)

inline ServiceOptions engine_service_options(const DockerEngine& engine) {
    ServiceOptions options;
    options.environment = {{"QX_SOLUTIONS_DIR", kEngineCatalog.string()},
                           {"PATH", "/usr/bin:/bin"}};
    options.environment.merge(engine.client_environment());
    return options;
}

inline constexpr Compose kBothComposes[] = {Compose::v1, Compose::v2};

// The name the Compose generation gives the first container of the engine app's `service`;
// it shows which generation really ran (v2 would fall back to v1 unseen otherwise).
inline std::string compose_container_name(Compose compose, const std::string& service) {
    const char* separator = compose == Compose::v1 ? "_" : "-";
    return kEngineProject + (separator + service) + separator + "1";
}

// "v1" / "v2": the suffix of each test's name, and the parameter in its messages.
inline std::string compose_name(const ::testing::TestParamInfo<Compose>& info) {
    return info.param == Compose::v1 ? "v1" : "v2";
}
inline void PrintTo(Compose compose, std::ostream* out) {
    *out << (compose == Compose::v1 ? "Compose v1" : "Compose v2");
}

// The value of one Go template of `docker inspect` for a container.
inline std::string inspect(const DockerEngine& engine, const std::string& container,
                           const std::string& format) {
    auto output = engine.docker({"inspect", "--format", format, container}).output;
    return output.substr(0, output.find('\n'));
}

} // namespace qx::testing
