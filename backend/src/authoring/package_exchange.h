// Moving solutions between installations as zip packages. Export writes a temporary zip
// under the data directory. Import is two-staged: parse unpacks and checks the package
// into a private staging area and describes it under a `temp_id`; apply renames it,
// applies the reviewed form and puts it into the library. A failed import changes
// nothing in the catalogue; staging areas are removed after use or after an hour.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "authoring/solution_authoring.h"

namespace qx::authoring {

class PackageExchange {
public:
    explicit PackageExchange(SolutionAuthoring& authoring) : m_authoring(authoring) {}

    // Writes `<data>/exports/export-{random}/{id}.zip` and returns its path. The caller
    // (or the host, after saving it elsewhere) removes the file and its directory.
    std::filesystem::path export_to_temp(const std::string& id);

    // The import package: temp_id, solution_id, name, name_i18n, summary, summary_i18n,
    // category, solution_type, difficulty, estimated_time, files, guide_structure, conflict.
    nlohmann::json parse(const std::string& zip_bytes);

    // Body: temp_id, id, the form fields, conflict_resolution ("cancel" or "overwrite").
    nlohmann::json apply(const nlohmann::json& body);

private:
    std::filesystem::path session_dir(const std::string& temp_id) const;
    void drop_expired_sessions() const;

    SolutionAuthoring& m_authoring;
};

} // namespace qx::authoring
