// Log messages written directly are exactly what the JSON library writes for the object.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "deploy/log_message.h"

namespace {

// Compares against a compact dump with ensure_ascii off and the replace error handler. Non-ASCII
// text therefore stays as raw UTF-8, and the invalid bytes in the broken case become U+FFFD.
TEST(LogMessageJson, MatchesTheJsonLibrary) {
    const std::vector<std::string> messages = {
        "line 0000001 plain text",
        "",
        "quote \" and backslash \\ inside",
        "tab\tnewline\ncarriage\rbell\x07",
        "中文日志 and ümlauts",
        std::string("broken UTF-8 \xff\xfe here"),
        "DEL \x7f end",
    };
    // nlohmann::json orders object keys alphabetically, so the directly written text must list
    // level, message, timestamp, type in that order.
    for (const auto& message : messages) {
        nlohmann::json object = {{"type", "log"},
                                 {"level", "warning"},
                                 {"message", message},
                                 {"timestamp", "2026-01-01T00:00:00.000Z"}};
        EXPECT_EQ(qx::deploy::log_message_json("warning", message, "2026-01-01T00:00:00.000Z"),
                  object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
            << message;
    }
}

} // namespace
