// The printable deployment manual: one self-contained HTML document (inline styles,
// images embedded as data URIs) with a preset's steps in one language.
#pragma once

#include <string>

#include "solutions/localize.h"
#include "solutions/solution.h"

namespace qx::solutions {

// `preset_id` empty: the solution's steps without a preset. Throws http::HttpError 404
// for an unknown preset.
std::string build_manual_html(const Solution& solution, const std::string& preset_id, Lang lang);

// Escapes text for HTML element content and attribute values.
std::string escape_html(std::string_view text);

} // namespace qx::solutions
