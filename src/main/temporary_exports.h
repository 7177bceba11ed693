// Zip archives the backend's editor export leaves for the host to save: each one alone in its
// own directory under <backend data dir>/exports. The host removes them once saved or
// declined, so a path from the page must name such a file and nothing else: the command must
// never become a way to delete or copy arbitrary files of the user.
#pragma once

#include "supervisor/result.h"

#include <filesystem>

namespace orvanta {

// <QX_DATA_DIR>/exports, else <XDG data home>/quorvex/exports, as the backend places them
// (the backend inherits the host's environment).
std::filesystem::path backend_exports_root();

// Accepts only <root>/<directory>/<file>: an absolute path without "." or "..", a regular
// file and a real directory (no symbolic links), whose grandparent is the root itself.
Status check_temporary_export(const std::filesystem::path& src,
                              const std::filesystem::path& exports_root);

// Deletes the file, then its directory if that is now empty; errors are ignored.
void remove_temporary_export(const std::filesystem::path& src);

} // namespace orvanta
