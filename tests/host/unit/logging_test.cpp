/*
 * Tests for parsing a log filter string and for the host logger built from it. A filter holds
 * comma-separated directives (a bare level, target=level, or a bare target), optionally followed
 * by "/" and a regular expression on messages. level_for_target resolves the level for log_target,
 * shown in output as orvanta_solution, and unreadable directives are collected in problems instead
 * of failing the parse.
 */
#include "logging.h"
#include "test_support.h"

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <sstream>

namespace orvanta::testing {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, LevelOfTheHostTarget) {
    struct Case {
        const char* text;
        level_enum expected;
    };
    // A more specific target beats a bare level or a shorter prefix whatever their order, the last
    // bare level wins, whitespace and empty directives are skipped, and naming only other targets
    // turns the host off.
    const Case cases[] = {
        {"", spdlog::level::err}, // unset or empty: errors only
        {"info", spdlog::level::info},
        {"WARN", spdlog::level::warn},
        {"orvanta_solution=debug", spdlog::level::debug},
        {"orvanta=trace", spdlog::level::trace}, // a target prefix matches
        {"other_crate=trace", spdlog::level::off},
        {"info,orvanta_solution=error", spdlog::level::err}, // the specific one wins
        {"orvanta_solution=error,info", spdlog::level::err},
        {"orvanta=info,orvanta_solution=warn", spdlog::level::warn},
        {"orvanta_solution", spdlog::level::trace}, // a bare target admits everything
        {"debug,info", spdlog::level::info},        // later equals win
        {" info , ", spdlog::level::info},
        {"off", spdlog::level::off},
        {"orvanta_solution=loud", spdlog::level::err}, // unreadable: ignored
        {"/Sidecar", spdlog::level::err},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(level_for_target(parse_log_filter(text), log_target), expected) << text;
    }
}

TEST(LogFilter, ReportsUnreadableDirectivesAndReadsThePattern) {
    // Problems keep their order of appearance; an unparsable pattern is reported with its slash
    // and leaves message_pattern empty.
    LogFilter filter = parse_log_filter("info,x=loud,=debug/^Sidecar (ready|spawned)");
    EXPECT_EQ(filter.problems, (std::vector<std::string>{"x=loud", "=debug"}));
    EXPECT_EQ(filter.message_pattern, "^Sidecar (ready|spawned)");

    LogFilter broken = parse_log_filter("info/([");
    EXPECT_EQ(broken.message_pattern, std::nullopt);
    EXPECT_EQ(broken.problems, std::vector<std::string>{"/(["});
}

TEST(HostLogger, AppliesLevelAndMessagePatternAndCarriesTheTarget) {
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    // A record must pass both the level and the pattern: the debug record fails the level and
    // "Navigating" fails ^Sidecar. Output shows "level target] message".
    auto logger = make_host_logger(parse_log_filter("info/^Sidecar"), sink);

    logger->debug("Sidecar debug record");
    logger->info("Sidecar ready on port 4000");
    logger->info("Navigating to backend");
    logger->error("Sidecar error: boom");

    std::string text = out.str();
    EXPECT_EQ(text.find("debug record"), std::string::npos);
    EXPECT_EQ(text.find("Navigating"), std::string::npos);
    EXPECT_NE(text.find("info orvanta_solution] Sidecar ready on port 4000"), std::string::npos);
    EXPECT_NE(text.find("error orvanta_solution] Sidecar error: boom"), std::string::npos);
}

TEST(HostLogger, APatternMeetsHugeMessagesWithoutRecursion) {
    // A backtracking matcher recurses per character on ".+" and overflows the stack here.
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    // The message runs over 200 KiB; only the one ending in "x" matches, so exactly one line is
    // written.
    auto logger = make_host_logger(parse_log_filter("info/^Navigation: .+x$"), sink);
    const std::string address = "https://a" + std::string(200 * 1024, 'a');
    logger->info("Navigation: {}", address + "x");
    logger->info("Navigation: {}", address);
    const std::string text = out.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
}

} // namespace
} // namespace orvanta::testing
