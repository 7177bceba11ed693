// Parsed imports wait on disk until applied: how many a client may leave there, how much
// space they may take together, and that abandoned ones go away by themselves.
#include <gtest/gtest.h>

#include "authoring/package_exchange.h"
#include "server/http.h"
#include "support/service_process.h"
#include "support/zip_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qx::authoring::ImportLimits;
using qx::authoring::PackageExchange;

std::string package(const std::string& id, std::size_t padding = 0) {
    return qx::testing::build_zip(
        {{id + "/solution.yaml", "id: " + id + "\nname: " + id + "\ndeployment: {steps: []}\n"},
         {id + "/intro/description.md", "# " + id + "\n" + std::string(padding, 'x')},
         {id + "/deploy/guide.md", "# Guide\n"}});
}

class PendingImports : public testing::Test {
protected:
    PendingImports() {
        auto store = std::make_shared<qx::solutions::SolutionStore>(
            std::vector<qx::solutions::Layer>{{"library", data.path() / "solutions"}});
        auto database = std::make_shared<qx::store::Database>(data.path() / "q.db");
        authoring =
            std::make_shared<qx::authoring::SolutionAuthoring>(store, database, data.path());
    }

    int status_of(PackageExchange& exchange, const std::string& zip, const std::string& client) {
        try {
            exchange.parse(zip, client);
            return 200;
        } catch (const qx::http::HttpError& error) {
            return error.status();
        }
    }

    qx::testing::TempDir data;
    std::shared_ptr<qx::authoring::SolutionAuthoring> authoring;
};

TEST_F(PendingImports, AreCappedPerClientAndInSpace) {
    PackageExchange exchange(authoring, {.max_pending_per_client = 2, .max_pending_bytes = 4096});
    EXPECT_EQ(status_of(exchange, package("a"), "10.0.0.1"), 200);
    EXPECT_EQ(status_of(exchange, package("b"), "10.0.0.1"), 200);
    EXPECT_EQ(status_of(exchange, package("c"), "10.0.0.1"), 429);
    EXPECT_EQ(status_of(exchange, package("c"), "10.0.0.2"), 200);
    // What is left of the space (about 3.9 KB) does not hold this one once unpacked.
    EXPECT_EQ(status_of(exchange, package("big", 4000), "10.0.0.3"), 422);
    EXPECT_EQ(exchange.pending(), 3u);
    std::size_t sessions = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(authoring->paths().imports))
        ++sessions;
    EXPECT_EQ(sessions, 3u); // refused packages leave nothing behind
}

TEST_F(PendingImports, AbandonedImportsAreRemovedOnceExpired) {
    PackageExchange exchange(authoring, {.lifetime = 300ms, .sweep_interval = 50ms});
    const auto temp_id = exchange.parse(package("a"), "10.0.0.1")["temp_id"].get<std::string>();
    EXPECT_TRUE(fs::exists(authoring->paths().imports / temp_id));
    // The sweeper forgets the import first (so it cannot be applied), then removes its files.
    const auto dir = authoring->paths().imports / temp_id;
    for (int i = 0; i < 100 && (exchange.pending() > 0 || fs::exists(dir)); ++i)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(exchange.pending(), 0u);
    EXPECT_FALSE(fs::exists(dir));
    try {
        exchange.apply({{"temp_id", temp_id}, {"id", "a"}, {"name", "A"}, {"summary", "s"}});
        ADD_FAILURE() << "an expired import was applied";
    } catch (const qx::http::HttpError& error) {
        EXPECT_EQ(error.status(), 404);
    }
}

} // namespace
