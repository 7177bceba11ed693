/*
 * Splits a search query into lower-cased words. A summary is tested by flattening its string
 * values, lower-cased and one per line, into one text in which every word must occur as a
 * substring.
 */
#include "mcp/catalogue_search.h"

#include <algorithm>
#include <cctype>

#include "common/ascii.h"

namespace qx::mcp {
namespace {

// The string values of `value` at any depth, lower-cased, one per line.
void collect_texts(const nlohmann::json& value, std::string& out) {
    if (value.is_string()) {
        out += ascii_lower(value.get_ref<const std::string&>());
        out += '\n';
    } else if (value.is_structured()) {
        for (const auto& item : value)
            collect_texts(item, out);
    }
}

} // namespace

std::vector<std::string> query_words(const std::string& query) {
    std::vector<std::string> words;
    std::string word;
    // The appended blank ends the last word, so "ssh  proxy" gives ssh and proxy with no empty
    // words.
    for (char c : ascii_lower(query) + " ") {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!word.empty()) words.push_back(std::move(word));
            word.clear();
        } else {
            word += c;
        }
    }
    return words;
}

bool summary_matches(const nlohmann::json& summary, const std::vector<std::string>& words) {
    std::string texts;
    collect_texts(summary, texts);
    // With no words, all_of is true, so an empty query matches every summary. A word never
    // contains a newline, so it cannot match across two values.
    return std::all_of(words.begin(), words.end(), [&](const std::string& word) {
        return texts.find(word) != std::string::npos;
    });
}

} // namespace qx::mcp
