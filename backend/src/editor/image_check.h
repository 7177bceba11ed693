// What the editor accepts as an image: PNG, JPEG, WebP or GIF, recognised by their content
// and named with a matching extension, at most `max_image_bytes`. SVG is refused: it can
// carry scripts that run when the page shows it.
#pragma once

#include <cstddef>
#include <string>

namespace qx::editor {

inline constexpr std::size_t max_image_bytes = 10u << 20;

// Throws http::HttpError (413 too large, 415 not one of the image types, 422 an extension
// that does not match the content).
void check_image(const std::string& target_path, const std::string& bytes);

} // namespace qx::editor
