/*
 * Builds the JavaScript statements that change the splash page's status and hint elements: the
 * texts shown after certain failed health probes, once the backend is ready, and on failure. Each
 * text is escaped into a single-quoted literal by script_literal.
 */
#include "supervisor/splash.h"

namespace orvanta {

namespace {

constexpr const char* status_id = "splash-status";
constexpr const char* hint_id = "splash-hint";

// Texts go into a single-quoted script string.
std::string script_literal(std::string_view text) {
    std::string literal;
    for (char c : text) {
        // Backslashes and single quotes get a backslash in front, so it's becomes it\'s; all other
        // characters are copied unchanged.
        if (c == '\'' || c == '\\') literal += '\\';
        literal += c;
    }
    return literal;
}

} // namespace

// For ("splash-status", "Loading...") this gives
// document.getElementById('splash-status').textContent='Loading...'; the id itself is not escaped.
std::string set_text_script(std::string_view element_id, std::string_view text) {
    return "document.getElementById('" + std::string(element_id) + "').textContent='" +
           script_literal(text) + "'";
}

std::vector<std::string> splash_scripts_after_failed_probe(int probe) {
    // A further step ("Still starting up..." after probe 120) is unreachable with 60 probes
    // and left out.
    switch (probe) {
    // With probes 500 ms apart, these three steps appear after roughly 3, 10 and 20 seconds of
    // failed probes.
    case 6:
        return {set_text_script(status_id, "Starting backend...")};
    case 20:
        return {set_text_script(status_id, "Preparing for first launch..."),
                set_text_script(hint_id, "First launch may take 10-30 seconds")};
    case 40:
        return {set_text_script(status_id, "Almost there..."),
                set_text_script(hint_id, "Initializing components, please wait")};
    default:
        return {};
    }
}

std::string splash_ready_script() {
    return set_text_script(status_id, "Loading...");
}

std::vector<std::string> splash_failure_scripts() {
    return {remove_spinner_script, set_text_script(status_id, "Failed to start backend."),
            set_text_script(hint_id, "Please close and reopen the app to try again.")};
}

} // namespace orvanta
