#include "security/redact.h"

#include "common/ascii.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <regex>

namespace qx::security {
namespace {

constexpr std::array secret_words = {"key",  "token", "password", "passwd",     "secret",
                                     "auth", "pass",  "pwd",      "credential", "cookie"};

} // namespace

bool is_secret_name(std::string_view name) {
    std::string lowered = ascii_lower(std::string(name));
    return std::any_of(secret_words.begin(), secret_words.end(),
                       [&](const char* word) { return lowered.find(word) != std::string::npos; });
}

std::string redact_query(std::string_view raw_query) {
    std::string result;
    std::size_t start = 0;
    while (start <= raw_query.size()) {
        std::size_t end = raw_query.find('&', start);
        if (end == std::string_view::npos) end = raw_query.size();
        std::string_view pair = raw_query.substr(start, end - start);
        if (!result.empty() || start > 0) result += '&';
        std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && is_secret_name(pair.substr(0, equals)))
            result.append(pair.substr(0, equals)).append("=***");
        else
            result.append(pair);
        start = end + 1;
    }
    return result;
}

std::string redact_text(std::string_view text) {
    static const std::regex bearer(R"((bearer\s+)[^\s"',;&]+)", std::regex::icase);
    static const std::regex named(
        R"(([\w.-]*(?:key|token|password|passwd|secret|pwd|credential)[\w.-]*["']?\s*[:=]\s*["']?)[^\s"',;&]+)",
        std::regex::icase);
    static const std::regex our_keys(R"(qx_[0-9a-f]{16,})");
    std::string result = std::regex_replace(std::string(text), bearer, "$1***");
    result = std::regex_replace(result, named, "$1***");
    return std::regex_replace(result, our_keys, "qx_***");
}

std::string mask_values(std::string text, const std::vector<std::string>& secrets) {
    static constexpr std::string_view mask = "***";
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        // Past the mask: a secret made of '*' must not find its own replacement.
        for (auto at = text.find(secret); at != std::string::npos;
             at = text.find(secret, at + mask.size()))
            text.replace(at, secret.size(), mask);
    }
    return text;
}

} // namespace qx::security
