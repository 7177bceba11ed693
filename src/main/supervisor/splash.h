// Scripts that change the splash page of the embedded web UI. Each is one statement.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta {

std::string set_text_script(std::string_view element_id, std::string_view text);
inline constexpr const char* remove_spinner_script =
    "document.getElementById('splash-spinner')?.remove()";

// The splash changes after the failed health probe with this number (empty for most).
std::vector<std::string> splash_scripts_after_failed_probe(int probe);
std::string splash_ready_script();
std::vector<std::string> splash_failure_scripts();

} // namespace orvanta
