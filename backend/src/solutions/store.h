// The catalogue: solutions looked up in layers (writable library over content updates over
// the packaged directory; the first layer holding an id wins), parsed once and kept with
// their served documents. Safe to use from any thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "solutions/localize.h"
#include "solutions/solution.h"

namespace qx::solutions {

struct Layer {
    std::string name; // "library", "updates", "packaged"
    std::filesystem::path root;
};

// Live figures that the list shows next to the files' content.
struct CatalogueUsage {
    std::map<std::string, std::int64_t> deployed_counts; // completed deployments by solution
    std::set<std::string> disabled;                      // solutions switched off
    bool operator==(const CatalogueUsage&) const = default;
};

// One consistent view of the loaded solutions, in catalogue order (order, then id).
struct Catalogue {
    std::vector<std::shared_ptr<const Solution>> solutions;
    std::map<std::string, std::shared_ptr<const Solution>, std::less<>> by_id;
    std::uint64_t generation = 0;
};

class SolutionStore {
public:
    // `layers` in precedence order; missing roots are skipped.
    explicit SolutionStore(std::vector<Layer> layers);

    // Where usage figures come from (the database); read at most once a second.
    void set_usage_source(std::function<CatalogueUsage()> source);

    // Rescans every layer. The first call happens lazily on first use, or on a background
    // thread after `preload` (joined when the store goes away).
    void reload();
    void preload();
    // Re-reads one id after its files changed (or were removed) in any layer.
    void invalidate(const std::string& id);
    // Forgets the cached usage figures (after a deployment finishes or a flag changes).
    void invalidate_usage();

    std::shared_ptr<const Catalogue> catalogue();
    std::shared_ptr<const Solution> find(std::string_view id);
    // Shared and unchanged until the figures change, so callers may compare pointers.
    std::shared_ptr<const CatalogueUsage> usage();

    // GET /api/solutions body, cached per language and flag until the catalogue or the
    // usage figures change.
    std::shared_ptr<const std::string> list_json(Lang lang, bool include_disabled);

    const std::vector<Layer>& layers() const noexcept { return m_layers; }

private:
    std::shared_ptr<const Solution> load_first(const std::string& id) const;
    std::shared_ptr<const Catalogue> ensure_loaded();
    void publish(std::map<std::string, std::shared_ptr<const Solution>, std::less<>> by_id);

    const std::vector<Layer> m_layers;
    std::mutex m_reload_mutex; // one scan at a time
    std::mutex m_mutex;        // guards the members below
    std::shared_ptr<const Catalogue> m_catalogue;
    std::uint64_t m_generation = 0;

    std::function<CatalogueUsage()> m_usage_source;
    std::shared_ptr<const CatalogueUsage> m_usage = std::make_shared<const CatalogueUsage>();
    std::chrono::steady_clock::time_point m_usage_read{};
    bool m_usage_valid = false;

    struct ListCache {
        std::uint64_t generation = 0;
        std::shared_ptr<const CatalogueUsage> usage;
        std::shared_ptr<const std::string> body;
    };
    std::array<ListCache, 4> m_lists; // by language and include_disabled

    std::jthread m_preload; // last: joined before the members it uses are destroyed
};

} // namespace qx::solutions
