/*
 * Decides where downloads started by the page are saved and under which name, and reports the
 * finished ones. A URL first yields a candidate name: the fragment of a blob URL, otherwise the
 * last path segment. That candidate is reduced to a bare base name in which characters outside a
 * small ASCII set become underscores, leading and trailing dots are removed, and the length is
 * capped. The destination joins the name to the XDG download directory. The finished callback
 * forwards the saved path, with invalid UTF-8 replaced, only for successful downloads whose path
 * is known.
 */
#include "downloads.h"

#include "supervisor/bundle.h"
#include "supervisor/utf8.h"

#include <glib.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <iterator>
#include <utility>

namespace orvanta {

namespace {

constexpr std::size_t max_name_bytes = 120;
constexpr const char* fallback_name = "download";

// Only the escapes pages write into blob fragments: spaces and parentheses.
std::string decode_fragment(std::string_view fragment) {
    static constexpr std::pair<std::string_view, char> escapes[] = {
        {"%20", ' '}, {"%28", '('}, {"%29", ')'}};
    std::string name;
    // Scans left to right, and other escapes stay literal: "report%20(1).pdf" becomes "report
    // (1).pdf", while "%2520" stays "%2520" because "%25" is not in the table.
    for (std::size_t i = 0; i < fragment.size();) {
        const auto* escape = std::find_if(std::begin(escapes), std::end(escapes), [&](auto& e) {
            return fragment.substr(i).starts_with(e.first);
        });
        if (escape != std::end(escapes)) {
            name += escape->second;
            i += escape->first.size();
        } else {
            name += fragment[i++];
        }
    }
    return name;
}

// '%' is kept, so escapes the fragment decoder left alone survive sanitising unchanged.
bool kept_as_is(unsigned char c) {
    return g_ascii_isalnum(c) || c == ' ' || c == '%' || c == '(' || c == ')' || c == '-' ||
           c == '.' || c == '_';
}

// One "_" per character that is not kept; an undecodable byte counts as one character.
std::string map_characters(std::string_view name) {
    std::string mapped;
    const char* at = name.data();
    const char* end = name.data() + name.size();
    while (at < end) {
        const auto c = static_cast<unsigned char>(*at);
        if (c < 0x80) {
            mapped += kept_as_is(c) ? static_cast<char>(c) : '_';
            ++at;
            continue;
        }
        mapped += '_';
        // For an invalid or incomplete sequence this returns a value above 0x10ffff, and the
        // cursor then moves one byte. A valid character skips its whole UTF-8 length. So "é" (two
        // bytes) and a lone 0xC3 byte each become a single "_".
        const gunichar decoded = g_utf8_get_char_validated(at, end - at);
        at += decoded <= 0x10ffff ? g_utf8_skip[c] : 1;
    }
    return mapped;
}

} // namespace

std::string download_candidate_name(std::string_view url) {
    if (url.starts_with("blob:")) {
        const auto hash = url.find('#');
        // A blob URL without a fragment carries no name, so the fallback is used.
        if (hash == std::string_view::npos) return fallback_name;
        const std::string_view fragment = url.substr(hash + 1);
        // Only the text up to a second '#' counts as the name.
        return decode_fragment(fragment.substr(0, fragment.find('#')));
    }
    const auto slash = url.rfind('/');
    std::string_view last = slash == std::string_view::npos ? url : url.substr(slash + 1);
    return std::string(last.substr(0, last.find('?')));
}

std::string sanitize_download_name(std::string_view candidate) {
    std::string path(candidate);
    // Backslashes count as separators too, so "..\\x.txt" keeps only "x.txt".
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string base = path.substr(path.rfind('/') + 1); // npos + 1 == 0
    if (base.empty() || base == "." || base == "..") return fallback_name;

    std::string name = map_characters(base);
    const auto first = name.find_first_not_of('.');
    // A name of dots only, such as "...", falls back. Otherwise ".bashrc" becomes "bashrc" and
    // "a.txt." becomes "a.txt".
    if (first == std::string::npos) return fallback_name;
    name = name.substr(first, name.find_last_not_of('.') - first + 1);
    // The mapped name is pure ASCII, so cutting at a byte count never splits a character.
    if (name.size() > max_name_bytes) name.resize(max_name_bytes);
    return name;
}

std::optional<std::filesystem::path> user_download_dir() {
    const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // An unset or empty directory returns nothing, and the caller then keeps the web view's
    // default location.
    if (!dir || !*dir) return std::nullopt;
    return std::filesystem::path(dir);
}

std::optional<std::filesystem::path> download_destination(const std::string& url) {
    spdlog::info("Download requested: {}", url);
    auto dir = user_download_dir();
    if (!dir) return std::nullopt;
    auto destination = *dir / sanitize_download_name(download_candidate_name(url));
    spdlog::info("Download destination: {}", quoted(destination));
    return destination;
}

void download_finished(const std::string& url, const std::optional<std::filesystem::path>& path,
                       bool success, const std::function<void(const std::string&)>& emit_complete) {
    spdlog::info("Download finished: {} (success: {})", url, success);
    // A failed download, or one with no known path, emits nothing.
    if (success && path) emit_complete(replace_invalid_utf8(path->string()));
}

} // namespace orvanta
