/*
 * Lists the catalogue layers: the data directory's solutions folder always comes first, then the
 * updates and packaged directories when they are configured.
 */
#include "solutions/catalogue_layers.h"

namespace qx::solutions {

std::vector<Layer> catalogue_layers(const app::Config& config) {
    std::vector<Layer> layers{{"library", config.data_dir / "solutions"}};
    if (config.solutions_updates_dir) layers.push_back({"updates", *config.solutions_updates_dir});
    if (config.solutions_dir) layers.push_back({"packaged", *config.solutions_dir});
    return layers;
}

} // namespace qx::solutions
