// The secrets file when more than one part of the service holds a store on it (the AI
// settings and the plugins each open one).
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "store/secret_store.h"
#include "support/service_process.h"

TEST(SecretFile, TwoStoresOnOneFileLoseNoWrite) {
    qx::testing::TempDir dir;
    const auto file = dir.path() / "secrets.json";
    auto first = qx::store::open_secret_file(file);
    auto second = qx::store::open_secret_file(file);
    constexpr int kEach = 60;
    auto writer = [](qx::store::SecretStore& store, const std::string& prefix) {
        for (int i = 0; i < kEach; ++i)
            store.set(prefix + std::to_string(i), "v");
    };
    std::thread a(writer, std::ref(*first), "a");
    std::thread b(writer, std::ref(*second), "b");
    a.join();
    b.join();
    for (int i = 0; i < kEach; ++i) {
        EXPECT_TRUE(first->get("a" + std::to_string(i))) << i;
        EXPECT_TRUE(first->get("b" + std::to_string(i))) << i;
    }
}
