/*
 * Runs editing sessions over solutions held by SolutionAuthoring. enter snapshots a solution's
 * tree and the layer it came from, then makes it writable. discard uses that snapshot either to
 * restore the tree or to drop the library copy. The edit methods write through authoring. Every
 * method but export_zip takes one mutex, so edits of different solutions are serialised too. Each
 * method checks the id first and reports an invalid one as not found (404).
 */
#include "editor/editor_session.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include <spdlog/spdlog.h>

#include "authoring/library.h"
#include "editor/image_check.h"
#include "editor/presentation_patch.h"
#include "security/safe_path.h"
#include "server/http.h"
#include "solutions/solution_id.h"
#include "store/atomic_file.h"

namespace qx::editor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Exports older than this are deleted before each new export.
constexpr auto kExportLifetime = std::chrono::hours(24);
// Compared exactly with the text of a snapshot's origin file by discard.
constexpr const char* kLibraryOrigin = "library";

std::string read_file(const fs::path& path) {
    // Returns the whole file as bytes; a missing file yields an empty string, which never equals
    // kLibraryOrigin.
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << stream.rdbuf();
    return bytes.str();
}

// Malformed ids get the same 404 as unknown ones and are refused before any path is built from
// them.
void check_id(const std::string& id) {
    if (!solutions::is_solution_id(id))
        throw http::HttpError(404, "Solution \"" + id + "\" not found");
}

} // namespace

EditorSession::EditorSession(std::shared_ptr<authoring::SolutionAuthoring> authoring,
                             std::shared_ptr<authoring::PackageExchange> exchange,
                             const fs::path& data_dir)
    : m_authoring(std::move(authoring)), m_exchange(std::move(exchange)),
      m_snapshots(data_dir / "editor-snapshots") {}

fs::path EditorSession::snapshot_dir(const std::string& id) const {
    return m_snapshots / id;
}

void EditorSession::enter(const std::string& id) {
    check_id(id);
    std::lock_guard lock(m_mutex);
    const auto solution = m_authoring->store().find(id);
    if (!solution) throw http::HttpError(404, "Solution \"" + id + "\" not found");
    // Built aside and renamed into place: an interrupted copy never passes for a snapshot.
    auto staged = authoring::make_scratch_dir(m_snapshots, ".new-");
    authoring::copy_tree_without_links(solution->dir, staged.path() / "tree");
    // origin records the layer the solution came from; discard uses it to choose between restoring
    // and removing.
    store::write_file_atomic(staged.path() / "origin", solution->layer);
    // Entering again replaces any earlier snapshot, so discard returns to the latest enter, not
    // the first.
    authoring::remove_quietly(snapshot_dir(id));
    fs::rename(staged.path(), snapshot_dir(id));
    staged.release();
    // Made writable only after the snapshot is in place, so no edit can come before it.
    m_authoring->make_writable(id);
}

void EditorSession::discard(const std::string& id) {
    check_id(id);
    std::lock_guard lock(m_mutex);
    const auto snapshot = snapshot_dir(id);
    // A session exists only while the snapshot tree is present; otherwise 409.
    if (!fs::is_directory(snapshot / "tree"))
        throw http::HttpError(409, "Solution \"" + id + "\" has no editing session to discard");
    // A library solution is copied back from the snapshot through staging and placed over the
    // edited copy.
    if (read_file(snapshot / "origin") == kLibraryOrigin) {
        auto staging = m_authoring->paths().staging();
        authoring::copy_tree_without_links(snapshot / "tree", staging.path() / id);
        m_authoring->place(staging.path() / id, id, true);
    } else if (fs::exists(m_authoring->paths().solution(id))) {
        // The packaged original was never touched: dropping the library copy brings it back.
        m_authoring->remove(id, true);
    }
    // Reached only when the restore did not throw; a failure above keeps the snapshot for another
    // try.
    authoring::remove_quietly(snapshot);
    spdlog::info("editing session of solution {} discarded", id);
}

void EditorSession::remove_old_exports() const {
    const auto cutoff = fs::file_time_type::clock::now() - kExportLifetime;
    std::error_code error;
    // An iteration error ends the loop quietly; a missing exports directory removes nothing.
    for (fs::directory_iterator it(m_authoring->paths().exports, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code stat_error;
        const auto written = fs::last_write_time(it->path(), stat_error);
        // Entries whose time cannot be read are kept.
        if (!stat_error && written < cutoff) authoring::remove_quietly(it->path());
    }
}

fs::path EditorSession::export_zip(const std::string& id) {
    check_id(id);
    remove_old_exports();
    return fs::absolute(m_exchange->export_to_temp(id));
}

void EditorSession::save_markdown(const std::string& id, const std::string& file,
                                  const MarkdownPart& part, const std::string& content) {
    check_id(id);
    // Only names ending in .md are accepted, checked before locking.
    if (!file.ends_with(".md"))
        throw http::HttpError(422, "file must name a Markdown (.md) file of the solution");
    std::lock_guard lock(m_mutex);
    std::string text = content;
    // A whole-file part writes content as given. Any other part is spliced into the existing file,
    // which must resolve inside the solution's current directory and be a regular file.
    if (!std::holds_alternative<WholeFile>(part)) {
        const auto resolved = security::resolve_inside(m_authoring->current_dir(id), file);
        if (resolved.check != security::PathCheck::inside || !fs::is_regular_file(resolved.path))
            throw http::HttpError(404, "File \"" + file + "\" not found in the solution");
        text = splice_markdown(read_file(resolved.path), part, content);
    }
    m_authoring->write_file(id, file, text);
}

void EditorSession::patch_manifest(const std::string& id, const json& patch) {
    check_id(id);
    if (!patch.is_object()) throw http::HttpError(422, "The patch must be a JSON object");
    std::lock_guard lock(m_mutex);
    // The patch is applied inside edit_manifest's callback, so reading, patching and writing
    // happen in one call under the lock.
    m_authoring->edit_manifest(id, [&](authoring::ManifestDocument& manifest) {
        apply_presentation_patch(manifest.root(), patch);
    });
}

std::string EditorSession::store_image(const std::string& id, const std::string& target_path,
                                       const std::string& bytes) {
    check_id(id);
    // The image is checked before locking; target_path is returned unchanged.
    check_image(target_path, bytes);
    std::lock_guard lock(m_mutex);
    m_authoring->write_file(id, target_path, bytes);
    return target_path;
}

} // namespace qx::editor
