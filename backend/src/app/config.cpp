/*
 * Builds the service configuration in three steps: the command line, then QX_* switches and
 * directories from the injected environment, then runtime directories located from the
 * executable's position. Ports and hosts are validated while parsing, and any bad input becomes a
 * UsageError. Directory lookups try candidates in a fixed order and fall back to a default path
 * that may not exist.
 */
#include "app/config.h"

#include <charconv>
#include <cstdlib>

#include <gio/gio.h>

namespace qx::app {
namespace {

// Only these exact spellings count as true; "Yes", "0" or an unset variable are all false.
bool is_true(const std::optional<std::string>& value) {
    return value && (*value == "1" || *value == "true" || *value == "TRUE" || *value == "True" ||
                     *value == "yes" || *value == "on");
}

// A variable set to the empty string is treated as unset, so HOME="" falls through to the next
// choice.
std::optional<std::string> non_empty(const Environment& environment, const std::string& name) {
    auto value = environment(name);
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::uint16_t parse_port(const std::string& text) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars rejects signs and spaces, the end check rejects trailing text such as "80x", and
    // the range check rejects "0" and "70000".
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535)
        throw UsageError("invalid port '" + text + "': expected a number from 1 to 65535");
    return static_cast<std::uint16_t>(value);
}

std::string parse_host(const std::string& text) {
    // The only name accepted; anything else must parse as an IPv4 or IPv6 literal, and the
    // GInetAddress is kept only for that check.
    if (text == "localhost") return text;
    GInetAddress* address = g_inet_address_new_from_string(text.c_str());
    if (!address) throw UsageError("invalid host '" + text + "': expected an IP address");
    g_object_unref(address);
    return text;
}

std::filesystem::path data_directory(const Environment& environment) {
    // Example: with QX_DATA_DIR unset and XDG_DATA_HOME=/x the result is /x/quorvex.
    if (auto dir = non_empty(environment, "QX_DATA_DIR")) return *dir;
    if (auto xdg = non_empty(environment, "XDG_DATA_HOME"))
        return std::filesystem::path(*xdg) / "quorvex";
    if (auto home = non_empty(environment, "HOME"))
        return std::filesystem::path(*home) / ".local" / "share" / "quorvex";
    throw UsageError("no data directory: set QX_DATA_DIR, XDG_DATA_HOME or HOME");
}

std::filesystem::path internal_directory(const std::filesystem::path& executable) {
    std::filesystem::path beside = executable.parent_path();
    for (const auto& candidate : {beside / "_internal", beside / "binaries" / "_internal",
                                  std::filesystem::path(QX_BUILD_INTERNAL_DIR)}) {
        std::error_code error;
        if (std::filesystem::is_directory(candidate, error)) return candidate;
    }
    // Falls back to the path beside the executable even when it does not exist.
    return beside / "_internal";
}

std::filesystem::path first_existing(std::initializer_list<std::filesystem::path> candidates,
                                     const std::string& marker) {
    for (const auto& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::exists(candidate / marker, error)) return candidate;
    }
    // When no candidate holds the marker, the last one is returned, so candidates must not be
    // empty.
    return *(candidates.end() - 1);
}

} // namespace

Environment process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

Config parse_config(const std::vector<std::string>& arguments, const Environment& environment,
                    const std::filesystem::path& executable) {
    Config config;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string argument = arguments[i];
        std::optional<std::string> inline_value;
        // Only "--" arguments carry an inline value: "--port=80" becomes "--port" with the value
        // "80".
        if (auto equals = argument.find('=');
            argument.starts_with("--") && equals != std::string::npos) {
            inline_value = argument.substr(equals + 1);
            argument.resize(equals);
        }
        // Takes the inline value, else consumes the next argument by advancing i; a trailing
        // "--port" throws.
        auto value = [&]() -> std::string {
            if (inline_value) return *inline_value;
            if (i + 1 >= arguments.size()) throw UsageError(argument + " needs a value");
            return arguments[++i];
        };
        // "--api-enabled=1" has an inline value and so falls through to the unknown-argument
        // error, which quotes the argument as typed.
        if (argument == "--port")
            config.port = parse_port(value());
        else if (argument == "--host")
            config.host = parse_host(value());
        else if (argument == "--api-enabled" && !inline_value)
            config.api_enabled = true;
        else
            throw UsageError("unknown argument '" + arguments[i] + "'");
    }

    // The environment can only add to the command line's switch, never turn it off.
    config.api_enabled = config.api_enabled || is_true(environment("QX_API_ENABLED"));
    // Only the environment is read here; Context::open also honours a stored setting.
    config.editor_enabled = is_true(environment("QX_EDITOR_ENABLED"));
    config.focus_solution_id = environment("QX_FOCUS_SOLUTION_ID").value_or("");
    if (auto dir = non_empty(environment, "QX_SOLUTIONS_DIR")) config.solutions_dir = *dir;
    if (auto dir = non_empty(environment, "QX_SOLUTIONS_UPDATES_DIR"))
        config.solutions_updates_dir = *dir;
    config.data_dir = data_directory(environment);
    config.internal_dir = internal_directory(executable);
    if (auto dir = non_empty(environment, "QX_FRONTEND_DIR"))
        config.frontend_dir = *dir;
    else
        config.frontend_dir = first_existing(
            {config.internal_dir / "frontend", std::filesystem::path(QX_BUILD_FRONTEND_DIST)},
            "index.html");
    config.swagger_ui_dir = first_existing(
        {config.internal_dir / "swagger-ui", std::filesystem::path(QX_BUILD_SWAGGER_UI_DIR)},
        "swagger-ui-bundle.js");
    return config;
}

std::string usage_text() {
    return "usage: quorvex --port <port> --host <address> [--api-enabled]\n"
           "environment: QX_SOLUTIONS_DIR, QX_SOLUTIONS_UPDATES_DIR, QX_EDITOR_ENABLED,\n"
           "             QX_FRONTEND_DIR, QX_API_ENABLED, QX_DATA_DIR, QX_FOCUS_SOLUTION_ID,\n"
           "             QX_CONTENT_INDEX_URL, QX_CONTENT_PUBLIC_KEY\n";
}

} // namespace qx::app
