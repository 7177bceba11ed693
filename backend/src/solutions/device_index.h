// Views over the devices that solutions declare in their device catalogues: the shared
// device catalogue and the device filter of the solutions list.
#pragma once

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "solutions/localize.h"
#include "solutions/store.h"

namespace qx::solutions {

// Every catalogued device once (the first solution to describe it wins), as
// {id, name, name_i18n, description, description_i18n, image, product_url, category};
// `image` is an absolute asset URL.
nlohmann::json device_catalog(const Catalogue& catalogue);

// {groups: [{id, name, devices: [{ref, name, solution_count}]}]} over the solutions that
// are not disabled, grouped by the devices' `category`, names in `lang`.
nlohmann::json device_filter_groups(const Catalogue& catalogue,
                                    const std::set<std::string>& disabled, Lang lang);

} // namespace qx::solutions
