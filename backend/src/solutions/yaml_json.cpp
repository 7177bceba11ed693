#include "solutions/yaml_json.h"

#include <algorithm>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include "common/utf8.h"

namespace qx::solutions {
namespace {

using nlohmann::json;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Skips digits from `at`; answers how many there were.
std::size_t skip_digits(const std::string& text, std::size_t& at) {
    const auto start = at;
    while (at < text.size() && is_digit(text[at]))
        ++at;
    return at - start;
}

void skip_sign(const std::string& text, std::size_t& at) {
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
}

// [-+]?[0-9]+
bool is_integer(const std::string& text) {
    std::size_t at = 0;
    skip_sign(text, at);
    return skip_digits(text, at) > 0 && at == text.size();
}

// [-+]?(.[0-9]+|[0-9]+(.[0-9]*)?)([eE][-+]?[0-9]+)?
bool is_real(const std::string& text) {
    std::size_t at = 0;
    skip_sign(text, at);
    const auto whole = skip_digits(text, at);
    if (at < text.size() && text[at] == '.') {
        ++at;
        if (skip_digits(text, at) == 0 && whole == 0) return false;
    } else if (whole == 0) {
        return false;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        skip_sign(text, at);
        if (skip_digits(text, at) == 0) return false;
    }
    return at == text.size();
}

json plain_scalar(const std::string& text) {
    if (text == "true" || text == "True" || text == "TRUE") return true;
    if (text == "false" || text == "False" || text == "FALSE") return false;
    if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")
        return nullptr;
    try {
        if (is_integer(text)) return std::stoll(text);
        if (is_real(text)) return std::stod(text);
    } catch (const std::out_of_range&) {
        // Numbers that do not fit stay text rather than failing the whole document.
    }
    return text;
}

std::string where(const YAML::Mark& mark) {
    if (mark.is_null()) return "";
    return " (line " + std::to_string(mark.line + 1) + ", column " +
           std::to_string(mark.column + 1) + ")";
}

// Builds the JSON tree from the parser's events, without recursion, counting nesting and
// values as it goes; an alias inserts a copy of its anchor's value, so its size counts again.
class JsonBuilder : public YAML::EventHandler {
public:
    explicit JsonBuilder(const YamlLimits& limits) : m_limits(limits) {}

    json take_result() { return std::move(m_result); }

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        count(1, mark);
        add({nullptr, std::nullopt, 1, 0}, anchor, mark);
    }

    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        count(1, mark);
        // yaml-cpp tags quoted scalars "!" and plain ones "?": only plain ones get typed.
        add({tag == "!" ? json(value) : plain_scalar(value), value, 1, 0}, anchor, mark);
    }

    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        const auto found = m_anchors.find(anchor);
        if (found == m_anchors.end()) fail("an alias names an unknown anchor", mark);
        count(found->second.values, mark);
        add(found->second, YAML::NullAnchor, mark);
    }

    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(json::array(), anchor, mark);
    }
    void OnSequenceEnd() override { close(); }

    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        open(json::object(), anchor, mark);
    }
    void OnMapEnd() override { close(); }

private:
    struct Value {
        json value;
        std::optional<std::string> text; // a scalar's text, for mapping keys
        std::size_t values = 1;          // counting everything below
        std::size_t height = 0;          // nesting levels inside (0 for a scalar)
    };
    struct Open {
        json value;
        YAML::anchor_t anchor;
        YAML::Mark mark;
        std::size_t values_before;
        std::size_t height = 0; // of the deepest child
        std::optional<std::string> key;
    };

    [[noreturn]] static void fail(const std::string& reason, const YAML::Mark& mark) {
        throw std::runtime_error(reason + where(mark));
    }

    void count(std::size_t values, const YAML::Mark& mark) {
        m_values += values;
        if (m_values > m_limits.max_values)
            fail("the document holds more than " + std::to_string(m_limits.max_values) +
                     " values once its aliases are expanded",
                 mark);
    }

    void open(json value, YAML::anchor_t anchor, const YAML::Mark& mark) {
        count(1, mark);
        if (m_stack.size() + 1 > m_limits.max_depth)
            fail("the document is nested deeper than " + std::to_string(m_limits.max_depth) +
                     " levels",
                 mark);
        m_stack.push_back({std::move(value), anchor, mark, m_values - 1, 0, std::nullopt});
    }

    void close() {
        auto top = std::move(m_stack.back());
        m_stack.pop_back();
        if (top.key) fail("a mapping key has no value", top.mark);
        add({std::move(top.value), std::nullopt, m_values - top.values_before, top.height + 1},
            top.anchor, top.mark);
    }

    void add(Value item, YAML::anchor_t anchor, const YAML::Mark& mark) {
        if (m_stack.size() + item.height > m_limits.max_depth)
            fail("the document is nested deeper than " + std::to_string(m_limits.max_depth) +
                     " levels",
                 mark);
        if (anchor != YAML::NullAnchor) m_anchors[anchor] = item;
        if (m_stack.empty()) {
            m_result = std::move(item.value);
            return;
        }
        auto& parent = m_stack.back();
        parent.height = std::max(parent.height, item.height);
        if (parent.value.is_array()) {
            parent.value.push_back(std::move(item.value));
        } else if (!parent.key) {
            if (!item.text) fail("mapping keys must be plain text", mark);
            parent.key = std::move(item.text);
        } else {
            parent.value[*parent.key] = std::move(item.value);
            parent.key.reset();
        }
    }

    const YamlLimits& m_limits;
    std::vector<Open> m_stack;
    std::map<YAML::anchor_t, Value> m_anchors;
    std::size_t m_values = 0;
    json m_result;
};

} // namespace

nlohmann::json parse_yaml(const std::string& text, const YamlLimits& limits) {
    if (text.size() > limits.max_bytes)
        throw std::runtime_error("the text is larger than " + std::to_string(limits.max_bytes) +
                                 " bytes");
    if (!is_valid_utf8(text)) throw std::runtime_error("the text is not valid UTF-8");
    std::istringstream stream(text);
    JsonBuilder builder(limits);
    try {
        YAML::Parser parser(stream);
        parser.HandleNextDocument(builder);
    } catch (const YAML::Exception& error) {
        // yaml-cpp's own wording, without its name.
        throw std::runtime_error(error.msg + where(error.mark));
    }
    return builder.take_result();
}

} // namespace qx::solutions
