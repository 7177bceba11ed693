// A copy of `quorvex list --json`'s output kept in the data directory, so that listing a
// large catalogue does not parse every solution again. It is used only while the files it
// was made from are unchanged: its first line is a fingerprint of every file the loader
// reads (path, size and modification time, in every layer), checked at each use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "solutions/store.h"

namespace qx::cli {

// A hash of the layers' solution files as they are now.
std::string catalogue_fingerprint(const std::vector<solutions::Layer>& layers);

// The cached list when it was made from files with that fingerprint.
std::optional<std::string> cached_list(const std::filesystem::path& file,
                                       const std::string& fingerprint);

// Keeps `list` (a JSON text without line breaks); a failure only costs the next start.
void keep_list(const std::filesystem::path& file, const std::string& fingerprint,
               const std::string& list);

} // namespace qx::cli
