// Libraries loaded at first use: a real one gives its functions, a missing library or
// function is an error the caller can handle, never a crash.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "common/lazy_library.h"

namespace {

using qx::common::LazyLibrary;

TEST(LazyLibrary, GivesTheFunctionsOfALibraryLoadedAtFirstUse) {
    LazyLibrary zlib("libz.so.1");
    auto* version = zlib.function<const char*()>("zlibVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_GT(std::strlen(version()), 0u);
    EXPECT_THROW(zlib.function<void()>("no_such_function_here"), std::runtime_error);
}

TEST(LazyLibrary, AMissingLibraryIsReportedNotFatal) {
    LazyLibrary missing("libquorvex-not-installed.so.0");
    EXPECT_FALSE(missing.available());
    try {
        missing.function<void()>("anything");
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("libquorvex-not-installed.so.0"),
                  std::string::npos);
    }
}

} // namespace
