// The content editor's side of a solution: entering edit mode (a packaged solution is
// copied into the library and a snapshot of it is kept), saving Markdown parts and
// presentation patches, storing images, discarding the session's edits (the snapshot comes
// back byte for byte) and exporting the solution as a zip for the host to save.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "authoring/package_exchange.h"
#include "authoring/solution_authoring.h"
#include "editor/markdown_sections.h"

namespace qx::editor {

class EditorSession {
public:
    EditorSession(std::shared_ptr<authoring::SolutionAuthoring> authoring,
                  std::shared_ptr<authoring::PackageExchange> exchange,
                  const std::filesystem::path& data_dir);

    // Takes a new snapshot of the solution as it is served now, then makes it writable.
    void enter(const std::string& id);
    // Puts the snapshot back; 409 when the solution has none (it was never entered).
    void discard(const std::string& id);
    // `<data>/exports/export-{random}/{id}.zip`, absolute; exports older than a day are
    // removed first.
    std::filesystem::path export_zip(const std::string& id);

    // `file` must be a Markdown file of the solution.
    void save_markdown(const std::string& id, const std::string& file, const MarkdownPart& part,
                       const std::string& content);
    void patch_manifest(const std::string& id, const nlohmann::json& patch);
    // Checks the image and stores it at `target_path`; answers the stored path.
    std::string store_image(const std::string& id, const std::string& target_path,
                            const std::string& bytes);

private:
    std::filesystem::path snapshot_dir(const std::string& id) const;
    void remove_old_exports() const;

    std::shared_ptr<authoring::SolutionAuthoring> m_authoring;
    std::shared_ptr<authoring::PackageExchange> m_exchange;
    std::filesystem::path m_snapshots;
    std::mutex m_mutex; // one editor change at a time: a Markdown part is read, then written
};

} // namespace qx::editor
