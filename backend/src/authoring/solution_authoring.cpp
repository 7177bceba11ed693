/*
 * Applies the management page's changes to solution folders under the library directory and to the
 * solution_flags table. Most public changes lock m_write and call writable_dir, which turns a
 * read-only layer's solution into a library copy through a staging directory. They then go through
 * replace_file, which writes the file atomically and, for files the loader reads, runs check_loads
 * and puts the previous content back when the result does not load. New and imported trees are
 * built in staging, checked to load and renamed into place, so a half-built solution never sits
 * under its id. File changes end with m_store->invalidate(id), so the store reads the id again.
 */
#include "authoring/solution_authoring.h"

#include <chrono>
#include <fstream>
#include <re2/re2.h>
#include <sstream>

#include <spdlog/spdlog.h>

#include "authoring/content_files.h"
#include "authoring/skeleton.h"
#include "common/utf8.h"
#include "security/safe_path.h"
#include "server/http.h"
#include "solutions/solution_id.h"
#include "store/atomic_file.h"

namespace qx::authoring {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Gives nullopt when the file cannot be opened, missing or not. Reads in binary mode so the saved
// bytes can be written back unchanged.
std::optional<std::string> read_if_present(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

// Gives a fixed-width UTC stamp of 16 characters, so the 32-byte buffer is always large enough.
std::string utc_stamp() {
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// Anything at `path`, a link that points nowhere included (it is in the way all the same).
bool is_present(const fs::path& path) {
    // With an error_code, any failure other than "not found", such as a permission error, gives
    // file_type::none, so such a path also counts as present.
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// Builds the 422 detail shared by whole-file writes and streamed uploads.
std::string not_utf8(const std::string& stored) {
    return "\"" + stored + "\" is a text file and must be UTF-8 text";
}

[[noreturn]] void not_found(const std::string& id) {
    throw http::HttpError(404, "Solution \"" + id + "\" not found");
}

// The stored path named by a request, checked to stay inside the solution.
fs::path inside_solution(const fs::path& dir, const std::string& stored) {
    // The checks run from cheapest to costliest, and a path that fails an early check never
    // reaches resolve_inside.
    if (stored.empty()) throw http::HttpError(422, "A file path is required");
    if (!is_valid_utf8(stored)) throw http::HttpError(422, "File names must be UTF-8 text");
    // Refuses ".env" and "docs/.cache/x", and also any "." or ".." segment, so a request cannot
    // reach hidden files.
    if (stored.starts_with('.') || stored.find("/.") != std::string::npos)
        throw http::HttpError(400, "Path \"" + stored + "\" names a hidden file");
    const auto resolved = security::resolve_inside(dir, stored);
    if (resolved.check != security::PathCheck::inside)
        throw http::HttpError(400, "Path \"" + stored + "\" is not inside the solution directory");
    return resolved.path;
}

} // namespace

// FullMatch anchors both ends: "a_1" passes, while "9a", "A" and the empty string fail.
void check_new_id(const std::string& id) {
    static const RE2 rule("[a-z][a-z0-9_]*");
    if (!RE2::FullMatch(id, rule))
        throw http::HttpError(422, "Invalid solution ID \"" + id +
                                       "\": use lowercase letters, numbers and underscores, "
                                       "starting with a letter");
}

void check_loads(const fs::path& dir, const std::string& what) {
    try {
        // Loads the tree as if it were in the library layer. Any std::exception from the loader
        // becomes a 422 whose detail starts with `what`.
        solutions::load_solution(dir, "library");
    } catch (const std::exception& error) {
        throw http::HttpError(422, what + ": " + error.what());
    }
}

SolutionAuthoring::SolutionAuthoring(std::shared_ptr<solutions::SolutionStore> store,
                                     std::shared_ptr<store::Database> database,
                                     const fs::path& data_dir)
    : m_store(std::move(store)), m_database(std::move(database)), m_paths(data_dir) {}

// Removes three kinds of leftovers: ".staging-" directories in the library, the whole imports
// area, and temporary files from interrupted atomic writes. A listing error ends the loop quietly,
// so the other two steps still run.
void SolutionAuthoring::clean_leftovers() {
    std::error_code error;
    for (fs::directory_iterator it(m_paths.library, error), end; !error && it != end;
         it.increment(error))
        if (it->path().filename().string().starts_with(".staging-")) remove_quietly(it->path());
    remove_quietly(m_paths.imports);
    if (const auto removed = store::remove_interrupted_writes(m_paths.library))
        spdlog::info("removed {} temporary files of interrupted saves from the solution library",
                     removed);
}

// This may be a read-only layer's folder, so callers that change files use writable_dir instead.
fs::path SolutionAuthoring::current_dir(const std::string& id) const {
    const auto solution = m_store->find(id);
    if (!solution) not_found(id);
    return solution->dir;
}

bool SolutionAuthoring::exists(const std::string& id) const {
    // Invalid ids answer false before any filesystem lookup, so names such as ".staging-…" never
    // count as solutions. The folder check also catches a library folder that the store does not
    // list.
    if (!solutions::is_solution_id(id)) return false;
    return m_store->find(id) != nullptr || is_present(m_paths.solution(id));
}

void SolutionAuthoring::move_to_trash(const fs::path& dir, const std::string& id) {
    fs::create_directories(m_paths.trash);
    // The trash name is the id, then the UTC stamp, then a token, so repeated deletions of one id
    // get separate entries.
    fs::rename(dir, m_paths.trash / (id + "-" + utc_stamp() + "-" + random_token(3)));
}

// Copy-on-write: the first change to a solution of a read-only layer copies it into the
// library (built aside, then renamed into place).
fs::path SolutionAuthoring::writable_dir(const std::string& id) {
    // The caller must hold m_write, because the copy, trash and rename steps must not interleave
    // with another change.
    const auto solution = m_store->find(id);
    if (!solution) not_found(id);
    const auto target = m_paths.solution(id);
    if (solution->layer == "library") return target;
    auto staging = m_paths.staging();
    // The copy is built in staging, so the library never holds a partly copied tree under the id.
    copy_tree_without_links(solution->dir, staging.path() / id);
    // A library copy that does not load hides nothing; keep it in the trash, not in the way.
    if (is_present(target)) move_to_trash(target, id);
    fs::rename(staging.path() / id, target);
    spdlog::info("solution {} copied from the {} layer into the library", id, solution->layer);
    // Invalidating the id makes the next find see the library copy rather than the read-only one.
    m_store->invalidate(id);
    return target;
}

void SolutionAuthoring::make_writable(const std::string& id) {
    // Holds m_write here because writable_dir expects its caller to hold the lock.
    std::lock_guard lock(m_write);
    writable_dir(id);
}

fs::path SolutionAuthoring::file_target(const fs::path& dir, const std::string& stored) const {
    auto target = inside_solution(dir, stored);
    std::error_code error;
    // The error_code overload makes a missing target answer false rather than throw, since new
    // files are allowed.
    if (fs::is_directory(target, error))
        throw http::HttpError(409, "Path \"" + stored + "\" is a directory");
    return target;
}

void SolutionAuthoring::replace_file(const std::string& id, const fs::path& dir,
                                     const std::string& stored,
                                     const std::optional<std::string>& bytes) {
    // The caller holds m_write and passes a directory from writable_dir. A nullopt `bytes` means
    // delete.
    const auto target = file_target(dir, stored);
    if (bytes && is_text_file(stored) && !is_valid_utf8(*bytes))
        throw http::HttpError(422, not_utf8(stored));
    // Only the solution's own files are put back when the result does not load.
    const bool loader = is_loader_file(stored);
    // For loader files the old text is kept; if the file was missing, `previous` stays nullopt and
    // undoing the change removes the new file. Other files are neither kept nor put back.
    const auto previous = loader ? read_if_present(target) : std::nullopt;
    // Deleting a missing file is a 404. For loader files "missing" means "unreadable", checked
    // through `previous`.
    if (!bytes && !(loader ? previous.has_value() : is_present(target)))
        throw http::HttpError(404, "File \"" + stored + "\" not found");
    auto apply = [&](const std::optional<std::string>& content) {
        if (content)
            store::write_file_atomic(target, *content);
        else
            fs::remove(target);
    };
    apply(bytes);
    if (is_loader_file(stored)) {
        try {
            // For example, an uploaded solution.yaml that fails to load is replaced by its old
            // text, and the caller gets 422 "The change was not saved: …".
            check_loads(dir, "The change was not saved");
        } catch (...) {
            apply(previous);
            throw;
        }
    }
    m_store->invalidate(id);
}

void SolutionAuthoring::create(const std::string& id, const SolutionForm& form) {
    // The id is checked before the lock is taken, so a malformed id costs no waiting.
    check_new_id(id);
    std::lock_guard lock(m_write);
    // Checked under the lock, so two creates of one id cannot both pass.
    if (exists(id)) throw http::HttpError(409, "Solution \"" + id + "\" already exists");
    auto staging = m_paths.staging();
    write_skeleton(staging.path() / id, id, form);
    // The skeleton must load before it is moved, so a broken template never appears in the
    // library.
    check_loads(staging.path() / id, "The new solution is not valid");
    fs::rename(staging.path() / id, m_paths.solution(id));
    m_store->invalidate(id);
}

void SolutionAuthoring::update(const std::string& id, const SolutionForm& form) {
    std::lock_guard lock(m_write);
    const auto dir = writable_dir(id);
    // The form is applied to the library copy's manifest. replace_file then refuses and undoes any
    // result that does not load.
    auto manifest = ManifestDocument::load(dir / "solution.yaml");
    apply_form(manifest, form);
    replace_file(id, dir, "solution.yaml", manifest.dump());
}

void SolutionAuthoring::set_manifest_value(const std::string& id, const std::string& dotted_path,
                                           const json& value) {
    // Goes through edit_manifest, so it gets the same lock, copy-on-write and load check.
    edit_manifest(id, [&](ManifestDocument& manifest) { manifest.set_json(dotted_path, value); });
}

void SolutionAuthoring::edit_manifest(const std::string& id,
                                      const std::function<void(ManifestDocument&)>& edit) {
    std::lock_guard lock(m_write);
    const auto dir = writable_dir(id);
    // Loading, editing and saving all happen under one lock, so concurrent edits cannot overwrite
    // each other.
    auto manifest = ManifestDocument::load(dir / "solution.yaml");
    edit(manifest);
    replace_file(id, dir, "solution.yaml", manifest.dump());
}

json SolutionAuthoring::remove(const std::string& id, bool permanent) {
    // Only solution folders: never the hidden staging and import areas beside them.
    if (!solutions::is_solution_id(id)) not_found(id);
    std::lock_guard lock(m_write);
    const auto dir = m_paths.solution(id);
    // With no library folder, a store entry can only come from a shipped layer, which this method
    // refuses to touch.
    if (!is_present(dir)) {
        if (!m_store->find(id)) not_found(id);
        throw http::HttpError(409, "Solution \"" + id +
                                       "\" is shipped with the application and cannot be "
                                       "deleted; switch it off instead");
    }
    if (permanent) {
        // Renamed away first so that the solution disappears at once, whatever remove_all
        // then meets.
        auto doomed = m_paths.staging();
        fs::rename(dir, doomed.path() / id);
    } else {
        move_to_trash(dir, id);
    }
    // The invalidate must come before the find below, or the store would still report the removed
    // library copy.
    m_store->invalidate(id);
    json answer = {{"id", id}, {"deleted", true}, {"permanent", permanent}};
    // If a shipped copy of the id is still found, it now serves the id, so its enabled flag is
    // kept. Otherwise the flag row is dropped along with the solution.
    if (const auto shipped = m_store->find(id)) {
        answer["restored_layer"] = shipped->layer;
    } else {
        m_database->exec("DELETE FROM solution_flags WHERE solution_id = ?", {id});
        m_store->invalidate_usage();
    }
    return answer;
}

void SolutionAuthoring::set_enabled(const std::string& id, bool enabled) {
    // Takes no m_write lock. The upsert is one statement and touches no files. The flag is stored
    // as 1 or 0.
    if (!m_store->find(id)) not_found(id);
    m_database->exec("INSERT INTO solution_flags (solution_id, enabled) VALUES (?, ?) "
                     "ON CONFLICT(solution_id) DO UPDATE SET enabled = excluded.enabled",
                     {id, std::int64_t{enabled ? 1 : 0}});
    m_store->invalidate_usage();
}

void SolutionAuthoring::write_file(const std::string& id, const std::string& path,
                                   const std::string& bytes) {
    std::lock_guard lock(m_write);
    const auto dir = writable_dir(id);
    // content_storage_path maps the four content-file names to where they are stored.
    replace_file(id, dir, content_storage_path(path), bytes);
}

void SolutionAuthoring::write_file(const std::string& id, const std::string& path,
                                   const FileWindow& content) {
    const auto stored = content_storage_path(path);
    // Loader files must be checked for loading and undone on failure, which needs the whole text.
    // So they are read in full, up to 16 MiB, and passed to the string overload.
    if (is_loader_file(stored)) {
        // The size is checked before the lock is taken and before anything is read, so an
        // oversized upload waits for no one.
        if (content.size() > max_loader_file)
            throw http::HttpError(413, "\"" + stored + "\" is too large (at most " +
                                           std::to_string(max_loader_file) + " bytes)");
        return write_file(id, path, content.read_all(max_loader_file));
    }
    std::lock_guard lock(m_write);
    const auto target = file_target(writable_dir(id), stored);
    const bool text = is_text_file(stored);
    // Other files are streamed into the atomic write piece by piece, so a large asset is never
    // held whole in memory.
    store::write_file_atomic(target, [&](const store::ChunkSink& sink) {
        Utf8Stream utf8;
        content.read_chunks([&](std::string_view piece) {
            // UTF-8 is checked as the pieces pass through, and a bad piece throws a 422 inside the
            // writer before it is written.
            if (text && !utf8.feed(piece)) throw http::HttpError(422, not_utf8(stored));
            sink(piece);
        });
        // The final check after the last piece catches text that stops partway through a
        // character.
        if (text && !utf8.finish()) throw http::HttpError(422, not_utf8(stored));
    });
    m_store->invalidate(id);
}

void SolutionAuthoring::delete_file(const std::string& id, const std::string& path) {
    std::lock_guard lock(m_write);
    const auto stored = content_storage_path(path);
    // Checking the path against the current folder first means a bad path never triggers a copy
    // into the library.
    inside_solution(current_dir(id), stored); // refuse bad paths before copying anything
    const auto dir = writable_dir(id);
    replace_file(id, dir, stored, std::nullopt);
}

void SolutionAuthoring::place(const fs::path& staged, const std::string& id, bool replace) {
    // The load check runs before the lock, so a slow check of a large package does not hold up
    // other changes.
    check_loads(staged, "The package is not a valid solution");
    std::lock_guard lock(m_write);
    const auto target = m_paths.solution(id);
    // `taken` also counts ids from shipped layers, so without `replace` a package cannot take a
    // shipped solution's id.
    const bool taken = exists(id);
    if (taken && !replace)
        throw http::HttpError(409, "A solution with the ID \"" + id +
                                       "\" already exists; choose another ID or overwrite it");
    // With no library folder in the way, a single rename places the tree.
    if (!is_present(target)) {
        fs::rename(staged, target);
        m_store->invalidate(id);
        return;
    }
    // Swap: the old copy steps aside, the new one moves in, and only then does the old
    // one go to the trash; a failed move puts the old copy back.
    auto aside = m_paths.staging();
    fs::rename(target, aside.path() / id);
    try {
        fs::rename(staged, target);
    } catch (...) {
        fs::rename(aside.path() / id, target);
        throw;
    }
    // The old copy reaches the trash only once the new tree is in place, so the id never points to
    // nothing.
    move_to_trash(aside.path() / id, id);
    m_store->invalidate(id);
}

} // namespace qx::authoring
