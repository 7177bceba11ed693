// Where the catalogue comes from, in precedence order: the writable library in the data
// directory, then content updates, then the packaged solutions. The service and the
// command line read the same layers.
#pragma once

#include <vector>

#include "app/config.h"
#include "solutions/store.h"

namespace qx::solutions {

std::vector<Layer> catalogue_layers(const app::Config& config);

} // namespace qx::solutions
