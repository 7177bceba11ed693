/*
 * Builds the solution catalogue from an ordered list of directory layers and serves it with live
 * usage figures and cached list bodies. `reload` collects every valid id found in any layer,
 * `load_first` parses each id from the first layer that holds a loadable copy, and `publish` turns
 * the result into an immutable `Catalogue` with a fresh generation number. Readers reach the
 * catalogue only through `ensure_loaded`, which scans lazily on first use. `m_reload_mutex`
 * serialises scans and must be taken before `m_mutex`, never the reverse. `list_json` reuses a
 * cached body while both the catalogue generation and the usage pointer are unchanged.
 */
#include "solutions/store.h"

#include <algorithm>
#include <optional>

#include <spdlog/spdlog.h>

#include "solutions/solution_id.h"

namespace qx::solutions {
namespace {

namespace fs = std::filesystem;
// How long figures from the usage source are reused before `usage` asks it again.
constexpr auto kUsageLifetime = std::chrono::seconds(1);

// The directory of solution `id` in `layer`, when there is one to load. In the layers this
// service writes to, a solution folder that is a symbolic link is refused: edits would be
// written through it to wherever it points.
std::optional<fs::path> solution_dir(const Layer& layer, const std::string& id) {
    // Rejecting the id first keeps names such as "../x" or ".staging" from ever being joined onto
    // the layer root.
    if (!is_solution_id(id)) return std::nullopt;
    const auto dir = layer.root / id;
    std::error_code error;
    // `symlink_status` looks at the entry itself, so a link is seen as a link and not as the
    // directory it points to.
    const auto status = fs::symlink_status(dir, error);
    if (error) return std::nullopt;
    // The packaged layer is the only one exempt, so links there are followed by `is_directory`
    // below.
    if (fs::is_symlink(status) && layer.name != "packaged") {
        spdlog::warn("solution folder {} is a symbolic link; it is not loaded", dir.string());
        return std::nullopt;
    }
    // Both checks share `error`; a failure in either, or a missing entry, ends in nullopt rather
    // than an exception.
    if (!fs::is_directory(dir, error) || !fs::is_regular_file(dir / "solution.yaml", error))
        return std::nullopt;
    return dir;
}

std::vector<std::string> directory_names(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code error;
    // A missing or unreadable root makes the constructor set `error`, so the loop never runs and
    // the layer contributes no names; an error partway through stops the listing at that point.
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        auto name = it->path().filename().string();
        if (is_solution_id(name)) names.push_back(std::move(name));
    }
    // Entries whose names fail `is_solution_id` were already dropped above, so hidden and staging
    // folders never reach the catalogue.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

SolutionStore::SolutionStore(std::vector<Layer> layers) : m_layers(std::move(layers)) {}

void SolutionStore::set_usage_source(std::function<CatalogueUsage()> source) {
    std::lock_guard lock(m_mutex);
    m_usage_source = std::move(source);
    // A new source must be read on the next `usage` call even if the old figures are less than a
    // second old.
    m_usage_valid = false;
}

std::shared_ptr<const Solution> SolutionStore::load_first(const std::string& id) const {
    // Layers are tried in precedence order; the first one yielding a parsed solution wins, and a
    // layer whose copy fails to parse passes the id on to the next layer.
    for (const auto& layer : m_layers) {
        const auto found = solution_dir(layer, id);
        if (!found) continue;
        const auto& dir = *found;
        try {
            auto solution = std::make_shared<Solution>(load_solution(dir, layer.name));
            for (const auto& warning : solution->guide_warnings)
                spdlog::warn("solution {}: {}", id, warning);
            return solution;
        } catch (const std::exception& failure) {
            // A broken copy must not hide the rest of the catalogue; a lower layer may still
            // hold a working version of the same solution.
            spdlog::error("solution {} in {} skipped: {}", id, dir.string(), failure.what());
        }
    }
    // Reached when no layer has a loadable copy; callers then leave the id out of the catalogue.
    return nullptr;
}

void SolutionStore::reload() {
    // Held for the whole scan so `invalidate` and `ensure_loaded` wait for it instead of
    // publishing over it.
    std::lock_guard scan(m_reload_mutex);
    // A set merges ids found in several layers, so each id is loaded once, from the layer that
    // wins.
    std::set<std::string> ids;
    for (const auto& layer : m_layers)
        for (auto& name : directory_names(layer.root))
            ids.insert(std::move(name));
    std::map<std::string, std::shared_ptr<const Solution>, std::less<>> by_id;
    for (const auto& id : ids)
        if (auto solution = load_first(id)) by_id.emplace(id, std::move(solution));
    spdlog::info("solution catalogue loaded: {} solutions", by_id.size());
    // Ids whose every copy failed are simply absent from the published map.
    publish(std::move(by_id));
}

void SolutionStore::preload() {
    // Only the first call starts a thread; later calls, even after it has finished, do nothing
    // because the thread stays joinable until destruction.
    if (!m_preload.joinable()) m_preload = std::jthread([this] { ensure_loaded(); });
}

void SolutionStore::invalidate(const std::string& id) {
    // Must run before `m_reload_mutex` is taken: `ensure_loaded` may call `reload`, which locks
    // that non-recursive mutex itself.
    auto current = ensure_loaded();
    std::lock_guard scan(m_reload_mutex);
    {
        std::lock_guard lock(m_mutex);
        // Re-read under the scan lock, because a reload may have published a newer catalogue while
        // this thread waited.
        current = m_catalogue;
    }
    // A copy of the map of shared pointers; the published catalogue stays untouched for readers
    // still holding it.
    auto by_id = current->by_id;
    by_id.erase(id);
    // When the id's files were removed from every layer, `load_first` returns null and the id
    // stays erased.
    if (auto solution = load_first(id)) by_id.emplace(id, std::move(solution));
    publish(std::move(by_id));
}

void SolutionStore::publish(
    std::map<std::string, std::shared_ptr<const Solution>, std::less<>> by_id) {
    auto catalogue = std::make_shared<Catalogue>();
    for (const auto& [id, solution] : by_id)
        catalogue->solutions.push_back(solution);
    // The map yields solutions in id order and `stable_sort` keeps ties in that order, giving
    // "order, then id": orders 2/"b", 1/"c", 1/"a" become "a", "c", "b".
    std::stable_sort(catalogue->solutions.begin(), catalogue->solutions.end(),
                     [](const auto& a, const auto& b) { return a->order < b->order; });
    catalogue->by_id = std::move(by_id);
    std::lock_guard lock(m_mutex);
    // The generation is taken under `m_mutex` together with the swap, so cached lists can tell any
    // two published catalogues apart.
    catalogue->generation = ++m_generation;
    m_catalogue = std::move(catalogue);
}

std::shared_ptr<const Catalogue> SolutionStore::ensure_loaded() {
    {
        std::lock_guard lock(m_mutex);
        if (m_catalogue) return m_catalogue;
    }
    {
        // Taking the scan lock waits out a scan already running, such as the `preload` thread, and
        // the check is repeated once it ends.
        std::lock_guard scan(m_reload_mutex);
        std::lock_guard lock(m_mutex);
        if (m_catalogue) return m_catalogue;
    }
    // Both locks are released first, since `reload` takes `m_reload_mutex` itself.
    reload();
    std::lock_guard lock(m_mutex);
    return m_catalogue;
}

std::shared_ptr<const Catalogue> SolutionStore::catalogue() {
    return ensure_loaded();
}

std::shared_ptr<const Solution> SolutionStore::find(std::string_view id) {
    const auto catalogue = ensure_loaded();
    const auto found = catalogue->by_id.find(id);
    return found == catalogue->by_id.end() ? nullptr : found->second;
}

void SolutionStore::invalidate_usage() {
    std::lock_guard lock(m_mutex);
    m_usage_valid = false;
}

std::shared_ptr<const CatalogueUsage> SolutionStore::usage() {
    std::function<CatalogueUsage()> source;
    {
        std::lock_guard lock(m_mutex);
        // With no source, the shared empty figures are returned, so list entries show zero
        // deployments and every solution enabled.
        if (!m_usage_source) return m_usage;
        if (m_usage_valid && std::chrono::steady_clock::now() - m_usage_read < kUsageLifetime)
            return m_usage;
        // The source is copied out so it can be called without holding `m_mutex` while it reads
        // the database.
        source = m_usage_source;
    }
    CatalogueUsage fresh;
    try {
        fresh = source();
    } catch (const std::exception& error) {
        // `fresh` then stays empty, so the figures become empty and are marked valid for the next
        // second.
        spdlog::warn("solution usage figures unavailable: {}", error.what());
    }
    std::lock_guard lock(m_mutex);
    // The old pointer is kept when the figures are equal, so `list_json` caches compare as
    // unchanged and stay usable.
    if (fresh != *m_usage) m_usage = std::make_shared<const CatalogueUsage>(std::move(fresh));
    m_usage_read = std::chrono::steady_clock::now();
    m_usage_valid = true;
    return m_usage;
}

std::shared_ptr<const std::string> SolutionStore::list_json(Lang lang, bool include_disabled) {
    const auto catalogue = ensure_loaded();
    const auto current = usage();
    const auto& current_usage = *current;
    // Two slots per language: the index of `lang` times two, plus one when disabled solutions are
    // included; for example index 1 with disabled included gives slot 3 of the four.
    const auto slot = Solution::index(lang) * 2 + (include_disabled ? 1 : 0);
    {
        std::lock_guard lock(m_mutex);
        const auto& cached = m_lists[slot];
        // Comparing the usage pointer is enough because `usage` replaces it only when the figures
        // differ.
        if (cached.body && cached.generation == catalogue->generation && cached.usage == current)
            return cached.body;
    }
    auto list = nlohmann::json::array();
    for (const auto& solution : catalogue->solutions) {
        const bool enabled = !current_usage.disabled.contains(solution->id);
        if (!enabled && !include_disabled) continue;
        auto entry = solution->summary_for(lang);
        const auto count = current_usage.deployed_counts.find(solution->id);
        // Solutions with no completed deployment have no map entry and are reported as 0.
        entry["deployed_count"] = count == current_usage.deployed_counts.end() ? 0 : count->second;
        entry["enabled"] = enabled;
        list.push_back(std::move(entry));
    }
    // Loaded texts are checked to be UTF-8; should one slip through, the list still answers.
    auto body = std::make_shared<const std::string>(
        list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    std::lock_guard lock(m_mutex);
    // Stored with the generation and usage pointer that the body was built from, so the next call
    // can check both.
    m_lists[slot] = {catalogue->generation, current, body};
    return body;
}

} // namespace qx::solutions
