// Moving solutions between installations as zip packages. Export writes a temporary zip
// under the data directory. Import is two-staged: parse unpacks and checks the package
// into a private staging area and describes it under a `temp_id`; apply renames it,
// applies the reviewed form and puts it into the library. A failed import changes
// nothing in the catalogue; staging areas are removed after use or once they expire.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "authoring/solution_authoring.h"
#include "authoring/zip_package.h"
#include "common/file_window.h"

namespace qx::authoring {

// What pending imports (parsed, not yet applied) may hold, so that uploads cannot fill the
// disk: per client, in all, and for how long.
struct ImportLimits {
    std::size_t max_pending_per_client = 3;
    std::uint64_t max_pending_bytes = 1ull << 30; // all pending imports together, unpacked
    std::chrono::milliseconds lifetime = std::chrono::minutes(10);
    std::chrono::milliseconds sweep_interval = std::chrono::minutes(1);
};

class PackageExchange {
public:
    // Starts a sweeper that removes pending imports older than `limits.lifetime`.
    explicit PackageExchange(std::shared_ptr<SolutionAuthoring> authoring,
                             ImportLimits limits = {});
    ~PackageExchange();
    PackageExchange(const PackageExchange&) = delete;
    PackageExchange& operator=(const PackageExchange&) = delete;

    // Writes `<data>/exports/export-{random}/{id}.zip` and returns its path. The caller
    // (or the host, after saving it elsewhere) removes the file and its directory.
    std::filesystem::path export_to_temp(const std::string& id);

    // The import package: temp_id, solution_id, name, name_i18n, summary, summary_i18n,
    // category, solution_type, difficulty, estimated_time, files, guide_structure, conflict.
    // 429 when `client` already has the most pending imports, 422 for a package past the
    // space left for pending imports.
    nlohmann::json parse(const FileWindow& zip_file, const std::string& client);
    nlohmann::json parse(std::string_view zip_bytes, const std::string& client);

    // Body: temp_id, id, the form fields, conflict_resolution ("cancel" or "overwrite").
    nlohmann::json apply(const nlohmann::json& body);

    std::size_t pending() const;

private:
    struct Pending {
        std::string client;
        std::uint64_t bytes = 0;
        std::chrono::steady_clock::time_point created;
    };

    // Unpacks the package into a directory and answers the solution id it holds.
    using Unpack =
        std::function<std::string(const std::filesystem::path& into, const PackageLimits& limits)>;
    nlohmann::json parse_package(const Unpack& unpack, const std::string& client);
    std::filesystem::path session_dir(const std::string& temp_id) const;
    // Claims a slot for `client` and answers the unpacked bytes the package may take.
    std::uint64_t reserve(const std::string& temp_id, const std::string& client);
    void forget(const std::string& temp_id);
    void drop_expired();

    std::shared_ptr<SolutionAuthoring> m_authoring;
    const ImportLimits m_limits;
    mutable std::mutex m_mutex;
    std::map<std::string, Pending> m_pending; // by temp_id
    std::condition_variable_any m_wake;
    std::jthread m_sweeper; // last: stopped before the members it uses go away
};

} // namespace qx::authoring
