// Content updates: compares the content index with the installed catalogue and installs
// newer or new solutions into the content-updates directory. Blocking; call it from
// worker threads. Installs run one at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "content_updates/content_index.h"
#include "content_updates/index_source.h"
#include "solutions/localize.h"
#include "solutions/store.h"

namespace qx::content_updates {

// The index lists no such solution.
class UnknownSolution : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// There is nowhere to install to (QX_SOLUTIONS_UPDATES_DIR is not set).
class NoUpdatesDirectory : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ContentUpdates {
public:
    // `source` is asked for the index address and its key at every index fetch; it throws
    // NoContentSource when there is none.
    ContentUpdates(std::function<ContentSource()> source,
                   std::optional<std::filesystem::path> updates_dir,
                   std::shared_ptr<solutions::SolutionStore> store);

    // {available_updates, new_solutions, index_url}; items carry solution_id, name,
    // is_new, size, version and (for updates) current_version.
    nlohmann::json check(solutions::Lang lang);
    // {solution_id, status: "updated" | "up_to_date", version}
    nlohmann::json download(const std::string& solution_id);
    // {results: [{solution_id, status: "updated" | "failed", detail?}]}
    nlohmann::json download_all();

private:
    struct Pending {
        IndexEntry entry;
        std::shared_ptr<const solutions::Solution> installed; // null for a new solution
    };

    // The index of `source`, once its signature is verified; throws SignatureError.
    std::vector<IndexEntry> fetch_index(const ContentSource& source) const;
    // Entries newer than (or missing from) the catalogue, in index order.
    std::vector<Pending> pending(std::vector<IndexEntry> entries);
    const std::filesystem::path& require_updates_dir() const;
    void install(const IndexEntry& entry);

    std::function<ContentSource()> m_source;
    std::optional<std::filesystem::path> m_updates_dir;
    std::shared_ptr<solutions::SolutionStore> m_store;
    std::mutex m_install_mutex;
};

} // namespace qx::content_updates
