// The files of a new solution: a manifest with one preset and one manual step, both deploy
// guides and both introduction pages, so that it loads, passes the guide check and can be
// deployed right away, ready for the author to fill in.
#pragma once

#include <filesystem>
#include <string>

#include "authoring/manifest_document.h"

namespace qx::authoring {

// Writes the skeleton of solution `id` into the empty directory `dir`.
void write_skeleton(const std::filesystem::path& dir, const std::string& id,
                    const SolutionForm& form);

} // namespace qx::authoring
