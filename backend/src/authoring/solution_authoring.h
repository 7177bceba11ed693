// Every change the management page makes to solutions: create, update, delete (to the
// trash or for good), the enabled flag, files, content files, assets, tags and links.
// Changes go to the writable library; a solution from a read-only layer is copied there
// first. Writes are atomic, and a change that would leave a solution unloadable is undone
// and refused with the loader's reason. One change at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "authoring/library.h"
#include "authoring/manifest_document.h"
#include "common/file_window.h"
#include "solutions/store.h"
#include "store/database.h"

namespace qx::authoring {

// The rule for ids of new solutions: a lower-case letter, then lower-case letters, digits
// and underscores. Throws http::HttpError(422) otherwise.
void check_new_id(const std::string& id);

class SolutionAuthoring {
public:
    // Largest solution.yaml or content file accepted as an upload (they are loaded whole).
    static constexpr std::size_t max_loader_file = 16u << 20;

    SolutionAuthoring(std::shared_ptr<solutions::SolutionStore> store,
                      std::shared_ptr<store::Database> database,
                      const std::filesystem::path& data_dir);

    // Removes staging and import leftovers of an earlier run.
    void clean_leftovers();

    void create(const std::string& id, const SolutionForm& form);
    void update(const std::string& id, const SolutionForm& form);
    // Moves the library copy to the trash (or removes it). Answers {id, deleted, permanent,
    // and `restored_layer` when a shipped copy of the same id takes its place}.
    nlohmann::json remove(const std::string& id, bool permanent);
    void set_enabled(const std::string& id, bool enabled);

    // `path` is relative to the solution; the four content-file names are accepted too.
    void write_file(const std::string& id, const std::string& path, const std::string& bytes);
    // The same for an uploaded file, copied into place piece by piece (text files checked as
    // UTF-8 on the way; the solution's own files, which are loaded, read whole up to
    // max_loader_file).
    void write_file(const std::string& id, const std::string& path, const FileWindow& content);
    void delete_file(const std::string& id, const std::string& path);
    // Sets a manifest value (dotted path) of the solution.
    void set_manifest_value(const std::string& id, const std::string& dotted_path,
                            const nlohmann::json& value);
    // Applies `edit` to the solution's manifest and saves it as one write.
    void edit_manifest(const std::string& id, const std::function<void(ManifestDocument&)>& edit);

    // Copies a solution of a read-only layer into the library (nothing when it is there
    // already), so that later edits go to the copy.
    void make_writable(const std::string& id);

    // The directory the solution is served from now; 404 when there is no such solution.
    std::filesystem::path current_dir(const std::string& id) const;
    // True when some layer has the id (loaded or not) or the library holds it.
    bool exists(const std::string& id) const;

    // Puts the finished solution directory `staged` into the library as `id`. With
    // `replace`, an existing library copy goes to the trash; without it, an existing id
    // is a 409. The staged tree must load (checked before anything moves).
    void place(const std::filesystem::path& staged, const std::string& id, bool replace);

    const LibraryPaths& paths() const noexcept { return m_paths; }
    solutions::SolutionStore& store() noexcept { return *m_store; }

private:
    std::filesystem::path writable_dir(const std::string& id);
    // Checks `stored` inside `dir` and answers where it goes; 409 when that is a directory.
    std::filesystem::path file_target(const std::filesystem::path& dir,
                                      const std::string& stored) const;
    void replace_file(const std::string& id, const std::filesystem::path& dir,
                      const std::string& stored, const std::optional<std::string>& bytes);
    void move_to_trash(const std::filesystem::path& dir, const std::string& id);

    std::shared_ptr<solutions::SolutionStore> m_store;
    std::shared_ptr<store::Database> m_database;
    LibraryPaths m_paths;
    std::mutex m_write;
};

// Loads `dir` as a solution; throws http::HttpError(422) with the loader's reason.
void check_loads(const std::filesystem::path& dir, const std::string& what);

} // namespace qx::authoring
