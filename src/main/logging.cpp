/*
 * Sets up the process-wide logger from SPDLOG_LEVEL and SPDLOG_COLOR. The level text is a
 * comma-separated list of directives, optionally followed by "/" and a regular expression. Pieces
 * that cannot be parsed are collected as problems and reported on stderr; they do not stop
 * startup. The logger's level is the one the directives give for the host's log target. A message
 * pattern wraps the stderr sink in a filter that forwards only matching records.
 */
#include "logging.h"

#include <re2/re2.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace orvanta {

namespace {

// std::isspace without a locale set trims ASCII whitespace: space, tab, newline and similar.
std::string_view trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
        text.remove_prefix(1);
    }
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.remove_suffix(1);
    }
    return text;
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view text) {
    // Matching ignores case, so "WARN" and "Warn" both parse. Words such as "warning" or
    // "critical" are not levels.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::pair<const char*, spdlog::level::level_enum> levels[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
        {"error", spdlog::level::err},   {"off", spdlog::level::off},
    };
    for (const auto& [name, level] : levels) {
        if (lower == name) return level;
    }
    return std::nullopt;
}

// "level", "target=level" or "target" (everything for that target).
std::optional<LogDirective> parse_directive(std::string_view text) {
    std::size_t equals = text.find('=');
    if (equals == std::string_view::npos) {
        if (auto level = parse_level(text)) return LogDirective{std::nullopt, *level};
        // A bare word that is not a level names a target and enables everything for it: "net"
        // becomes target "net" at trace.
        return LogDirective{std::string(text), spdlog::level::trace};
    }
    std::string_view target = trim(text.substr(0, equals));
    auto level = parse_level(trim(text.substr(equals + 1)));
    // Pieces such as "=info" or "net=loud" yield nothing, and the caller reports them as problems.
    if (target.empty() || !level) return std::nullopt;
    return LogDirective{std::string(target), *level};
}

// RE2 matches in linear time: messages carry outside input (addresses, backend output) of
// any length, on which a backtracking matcher can recurse until the stack runs out.
std::unique_ptr<RE2> compile_pattern(const std::string& pattern) {
    RE2::Options options;
    // An invalid pattern is detected through ok(), so RE2 itself prints nothing.
    options.set_log_errors(false);
    return std::make_unique<RE2>(pattern, options);
}

bool regex_is_valid(const std::string& pattern) {
    return compile_pattern(pattern)->ok();
}

// Passes on only records whose message matches the filter's regular expression.
class MessageFilterSink final : public spdlog::sinks::sink {
public:
    MessageFilterSink(spdlog::sink_ptr inner, const std::string& pattern)
        : m_inner(std::move(inner)), m_pattern(compile_pattern(pattern)) {}

    void log(const spdlog::details::log_msg& message) override {
        const re2::StringPiece payload(message.payload.data(), message.payload.size());
        // PartialMatch finds the pattern anywhere in the payload, so "timeout" matches "connect
        // timeout after 5s".
        if (RE2::PartialMatch(payload, *m_pattern)) m_inner->log(message);
    }
    // Flush and formatting calls are forwarded, so the wrapped sink formats exactly as it would
    // unwrapped.
    void flush() override { m_inner->flush(); }
    void set_pattern(const std::string& pattern) override { m_inner->set_pattern(pattern); }
    void set_formatter(std::unique_ptr<spdlog::formatter> formatter) override {
        m_inner->set_formatter(std::move(formatter));
    }

private:
    spdlog::sink_ptr m_inner;
    const std::unique_ptr<RE2> m_pattern;
};

spdlog::color_mode color_mode_from_environment() {
    // SPDLOG_COLOR: "always", "never"; anything else colours only on a terminal.
    const char* value = std::getenv("SPDLOG_COLOR");
    std::string_view mode = value ? value : "";
    // Only these two exact lowercase values override automatic detection.
    if (mode == "always") return spdlog::color_mode::always;
    if (mode == "never") return spdlog::color_mode::never;
    return spdlog::color_mode::automatic;
}

} // namespace

LogFilter parse_log_filter(std::string_view text) {
    LogFilter filter;
    std::size_t slash = text.find('/');
    // Without a slash, substr(0, npos) keeps the whole text. With one, everything after the first
    // '/' is the pattern, further slashes included.
    std::string_view directives = text.substr(0, slash);
    if (slash != std::string_view::npos) {
        std::string pattern(text.substr(slash + 1));
        if (regex_is_valid(pattern)) {
            filter.message_pattern = pattern;
        } else {
            // An invalid pattern is reported with its slash, and no message filter is applied.
            filter.problems.push_back("/" + pattern);
        }
    }
    while (!directives.empty()) {
        std::size_t comma = directives.find(',');
        // Pieces are trimmed. Empty pieces from ",," or a trailing comma are skipped without a
        // warning.
        std::string_view piece = trim(directives.substr(0, comma));
        if (!piece.empty()) {
            if (auto directive = parse_directive(piece)) {
                filter.directives.push_back(*directive);
            } else {
                filter.problems.emplace_back(piece);
            }
        }
        if (comma == std::string_view::npos) break;
        directives.remove_prefix(comma + 1);
    }
    // With no valid directive, including unset or empty text, everything logs at error level. A
    // filter such as "net=debug" alone gets no such default.
    if (filter.directives.empty()) filter.directives.push_back({std::nullopt, spdlog::level::err});
    return filter;
}

LogFilter default_log_filter() {
    return parse_log_filter("");
}

spdlog::level::level_enum level_for_target(const LogFilter& filter, std::string_view target) {
    // The most specific directive wins; among equals, the later one.
    std::optional<spdlog::level::level_enum> level;
    std::size_t best_length = 0;
    for (const auto& directive : filter.directives) {
        std::size_t length = directive.target ? directive.target->size() : 0;
        bool matches = !directive.target || target.starts_with(*directive.target);
        // Since ">=" is used, a later directive replaces an earlier one of equal length. For
        // "info,net=warn,net.http=trace" and target "net.http.client", lengths 0, 3 and 8 all
        // match, so trace wins. Matching compares prefixes by character, so "net" also matches
        // "network".
        if (matches && (!level || length >= best_length)) {
            level = directive.level;
            best_length = length;
        }
    }
    // When no directive matches, the target is silenced; "net=debug" alone turns off every other
    // target.
    return level.value_or(spdlog::level::off);
}

std::shared_ptr<spdlog::logger> make_host_logger(const LogFilter& filter, spdlog::sink_ptr sink) {
    if (filter.message_pattern) {
        sink = std::make_shared<MessageFilterSink>(std::move(sink), *filter.message_pattern);
    }
    auto logger = std::make_shared<spdlog::logger>(log_target, std::move(sink));
    logger->set_pattern("[%Y-%m-%dT%H:%M:%S.%e %^%l%$ %n] %v");
    // Only the level for log_target applies, because this logger is named with that target.
    logger->set_level(level_for_target(filter, log_target));
    return logger;
}

void init_logging() {
    const char* variable = std::getenv("SPDLOG_LEVEL");
    LogFilter filter = variable ? parse_log_filter(variable) : default_log_filter();
    // The logger does not exist yet, so problems are printed directly.
    for (const auto& problem : filter.problems) {
        std::fprintf(stderr, "warning: ignoring logging directive '%s' in SPDLOG_LEVEL\n",
                     problem.c_str());
    }
    auto sink =
        std::make_shared<spdlog::sinks::stderr_color_sink_mt>(color_mode_from_environment());
    // Replaces the global default logger, which every spdlog::info call elsewhere then goes
    // through.
    spdlog::set_default_logger(make_host_logger(filter, std::move(sink)));
}

} // namespace orvanta
