/*
 * Returns a callable that owns the database handle and, on each call, counts completed deployments
 * per solution and collects the solutions flagged off.
 */
#include "solutions/catalogue_usage.h"

namespace qx::solutions {

std::function<CatalogueUsage()> database_usage_source(std::shared_ptr<store::Database> database) {
    return [database = std::move(database)] {
        CatalogueUsage usage;
        for (const auto& row : database->query("SELECT solution_id, COUNT(*) FROM deployments "
                                               "WHERE status = ? GROUP BY solution_id",
                                               {std::string("completed")}))
            usage.deployed_counts[row.text(0)] = row.integer(1);
        // Solutions without a flag row are not listed, so they count as enabled.
        for (const auto& row :
             database->query("SELECT solution_id FROM solution_flags WHERE enabled = 0"))
            usage.disabled.insert(row.text(0));
        return usage;
    };
}

} // namespace qx::solutions
