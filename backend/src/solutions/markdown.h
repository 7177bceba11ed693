// Markdown to HTML for solution content (introductions, guide sections, messages).
#pragma once

#include <string>
#include <string_view>

namespace qx::solutions {

// GitHub-flavoured Markdown: tables, autolinks, strikethrough, task lists and the tag
// filter. Raw HTML is kept (authors use it for video and layout); the web UI sanitises
// every piece of solution HTML before it enters a page.
std::string render_markdown(std::string_view markdown);

} // namespace qx::solutions
