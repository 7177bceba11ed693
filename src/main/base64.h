// Strict standard Base64 (RFC 4648 alphabet, padded): the page's file data for the save
// dialog. GLib's decoder skips characters it does not know, which would save corrupt files.
#pragma once

#include "supervisor/result.h"

#include <string>
#include <string_view>

namespace orvanta {

// The decoded bytes, or a text saying what is wrong and where ("Invalid byte 33, offset 2.").
Result<std::string> decode_base64(std::string_view text);

} // namespace orvanta
