/*
 * Moves solutions in and out as zip packages, keeping a map of pending imports under one mutex
 * that reserve, forget, session_dir, pending and the sweeper thread all share. parse reserves
 * space, unpacks the zip into imports/<temp_id>, loads it as a solution and answers a description
 * for review. apply copies that unpacked tree into a fresh apply- directory, rewrites
 * solution.yaml with the chosen id and form, and hands it to place. A pending entry first reserves
 * all the space that is left, then shrinks to its measured unpacked size once parsing succeeds.
 * Entries older than the lifetime lose their directories to the sweeper.
 */
#include "authoring/package_exchange.h"

#include <algorithm>
#include <chrono>
#include <stop_token>

#include <re2/re2.h>

#include "authoring/content_files.h"
#include "authoring/file_tree.h"
#include "authoring/guide_report.h"
#include "authoring/zip_package.h"
#include "server/http.h"
#include "solutions/localize.h"
#include "store/atomic_file.h"

namespace qx::authoring {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Answers the summary's <field>_i18n object, or {} when it is absent.
json bilingual_map(const json& summary, const std::string& field) {
    return summary.value(field + "_i18n", json::object());
}

// The only directory inside an import session: the unpacked solution.
fs::path staged_solution(const fs::path& session) {
    // Skips the apply- working copies that apply creates beside the solution, so the unpacked tree
    // is found again on a later attempt.
    for (const auto& entry : fs::directory_iterator(session))
        if (entry.is_directory() && !entry.path().filename().string().starts_with("apply-"))
            return entry.path();
    throw http::HttpError(404, "The import has expired; choose the zip file again");
}

json package_files(const fs::path& dir) {
    auto files = json::array();
    for (const auto& path : regular_files(dir))
        files.push_back(content_listing_path(path));
    return files;
}

std::uint64_t unpacked_bytes(const fs::path& dir) {
    std::uint64_t total = 0;
    std::error_code error;
    // Walks with error codes, so a tree that vanishes or cannot be read stops the count instead of
    // throwing.
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code size_error;
        if (it->is_regular_file(size_error)) total += it->file_size(size_error);
    }
    return total;
}

} // namespace

PackageExchange::PackageExchange(std::shared_ptr<SolutionAuthoring> authoring, ImportLimits limits)
    : m_authoring(std::move(authoring)), m_limits(limits) {
    // The sweeper holds m_mutex only while it waits, and the wait gives the lock up.
    m_sweeper = std::jthread([this](std::stop_token stop) {
        std::unique_lock lock(m_mutex);
        for (;;) {
            // The predicate is always false, so the wait ends only when sweep_interval passes or a
            // stop is requested through the token.
            m_wake.wait_for(lock, stop, m_limits.sweep_interval, [] { return false; });
            if (stop.stop_requested()) return;
            // drop_expired takes m_mutex itself, and std::mutex is not recursive, so holding the
            // lock across the call would deadlock.
            lock.unlock();
            drop_expired();
            lock.lock();
        }
    });
}

// Stopping and joining in the destructor body, before any member is destroyed, means the sweeper
// never touches a destroyed m_pending or m_authoring.
PackageExchange::~PackageExchange() {
    m_sweeper.request_stop();
    m_sweeper.join();
}

fs::path PackageExchange::export_to_temp(const std::string& id) {
    const auto dir = m_authoring->current_dir(id);
    auto scratch = make_scratch_dir(m_authoring->paths().exports, "export-");
    const auto zip_path = scratch.path() / (id + ".zip");
    write_solution_zip(dir, id, zip_path);
    // Releasing the scratch directory keeps it after the return, so the zip outlives this call for
    // the caller to hand out.
    scratch.release();
    return zip_path;
}

fs::path PackageExchange::session_dir(const std::string& temp_id) const {
    static const RE2 token("[0-9a-f]{24}");
    // The pattern allows only 24 lowercase hex digits, so a temp_id such as "../x" cannot name a
    // path outside the imports directory.
    if (!RE2::FullMatch(temp_id, token)) throw http::HttpError(422, "temp_id is not valid");
    const auto dir = m_authoring->paths().imports / temp_id;
    std::error_code error;
    std::lock_guard lock(m_mutex);
    // The entry must still be known and its directory must still exist. A failed stat counts as
    // missing, and both cases read as an expired import.
    if (!m_pending.contains(temp_id) || !fs::is_directory(dir, error))
        throw http::HttpError(404, "The import has expired; choose the zip file again");
    return dir;
}

std::uint64_t PackageExchange::reserve(const std::string& temp_id, const std::string& client) {
    std::lock_guard lock(m_mutex);
    std::size_t mine = 0;
    std::uint64_t taken = 0;
    for (const auto& [id, pending] : m_pending) {
        mine += pending.client == client ? 1 : 0;
        taken += pending.bytes;
    }
    if (mine >= m_limits.max_pending_per_client)
        throw http::HttpError(429, "Too many imports are waiting to be applied (at most " +
                                       std::to_string(m_limits.max_pending_per_client) +
                                       "); apply one, or try again in a few minutes");
    if (taken >= m_limits.max_pending_bytes)
        throw http::HttpError(429, "Imports waiting to be applied fill the space set aside for "
                                   "them; apply one, or try again in a few minutes");
    // taken is below the limit here, so room is positive. With a 1 GiB limit and 700 MiB already
    // taken, room is 324 MiB and is booked in full. A second parse started meanwhile then sees the
    // whole 1 GiB taken and gets a 429.
    const auto room = m_limits.max_pending_bytes - taken;
    // Counted at its largest until unpacked, so parallel uploads cannot overbook the space.
    m_pending[temp_id] = {client, room, std::chrono::steady_clock::now()};
    return room;
}

void PackageExchange::forget(const std::string& temp_id) {
    std::lock_guard lock(m_mutex);
    m_pending.erase(temp_id);
}

std::size_t PackageExchange::pending() const {
    std::lock_guard lock(m_mutex);
    return m_pending.size();
}

// Expired ids are collected and erased under the lock, and their directories are removed after it
// is released. session_dir therefore reports them expired even before the files are gone.
void PackageExchange::drop_expired() {
    std::vector<std::string> expired;
    {
        std::lock_guard lock(m_mutex);
        const auto now = std::chrono::steady_clock::now();
        for (auto it = m_pending.begin(); it != m_pending.end();) {
            if (now - it->second.created > m_limits.lifetime) {
                expired.push_back(it->first);
                it = m_pending.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& temp_id : expired)
        remove_quietly(m_authoring->paths().imports / temp_id);
}

json PackageExchange::parse(const FileWindow& zip_file, const std::string& client) {
    // The lambda captures the zip by reference, which holds because parse_package calls it before
    // this function returns.
    return parse_package(
        [&](const fs::path& into, const PackageLimits& limits) {
            return extract_solution_zip(zip_file, into, limits);
        },
        client);
}

json PackageExchange::parse(std::string_view zip_bytes, const std::string& client) {
    return parse_package(
        [&](const fs::path& into, const PackageLimits& limits) {
            return extract_solution_zip(zip_bytes, into, limits);
        },
        client);
}

json PackageExchange::parse_package(const Unpack& unpack, const std::string& client) {
    const auto temp_id = random_token(12);
    PackageLimits limits;
    // The unpacked size is capped at the smaller of the package default and the space reserve
    // booked, so a crowded pending area tightens the limit.
    limits.max_total_bytes = std::min(limits.max_total_bytes, reserve(temp_id, client));
    // The session directory belongs to this scratch object until release, which happens only after
    // every step below has succeeded.
    ScratchDir session(m_authoring->paths().imports / temp_id);
    try {
        fs::create_directories(session.path());
        const auto id = unpack(session.path(), limits);
        const auto dir = session.path() / id;
        solutions::Solution solution;
        // Load failures of any kind become a 422 that carries their reason.
        try {
            solution = solutions::load_solution(dir, "import");
        } catch (const std::exception& error) {
            throw http::HttpError(
                422, std::string("The zip file is not a valid solution package: ") + error.what());
        }
        const auto& summary = solution.summary_for(solutions::Lang::en);
        json package = {{"temp_id", temp_id},
                        {"solution_id", id},
                        {"name", summary.value("name", id)},
                        {"name_i18n", bilingual_map(summary, "name")},
                        {"summary", summary.value("summary", "")},
                        {"summary_i18n", bilingual_map(summary, "summary")},
                        {"category", summary.value("category", "general")},
                        {"solution_type", summary.value("solution_type", "solution")},
                        {"difficulty", summary.value("difficulty", "beginner")},
                        {"estimated_time", summary.value("estimated_time", "")},
                        {"files", package_files(dir)},
                        {"guide_structure", preview_structure(solution)},
                        {"conflict", m_authoring->exists(id)}};
        // The measured size replaces the reservation made by reserve, handing the unused part of
        // the shared space back to other imports.
        const auto bytes = unpacked_bytes(session.path());
        {
            std::lock_guard lock(m_mutex);
            m_pending[temp_id].bytes = bytes;
        }
        session.release();
        return package;
    } catch (...) {
        forget(temp_id);
        throw;
    }
}

json PackageExchange::apply(const json& body) {
    if (!body.is_object()) throw http::HttpError(422, "Expected a JSON object");
    const auto temp_id = body.find("temp_id");
    if (temp_id == body.end() || !temp_id->is_string())
        throw http::HttpError(422, "temp_id is required and must be text");
    // The session is checked first, so a stale temp_id is reported as expired before any form
    // field is looked at.
    const auto session = session_dir(temp_id->get<std::string>());
    const auto id = body.value("id", "");
    check_new_id(id);
    const auto form = parse_solution_form(body);
    // A missing conflict_resolution means "cancel". With "cancel" an existing id is refused with
    // 409, and "overwrite" is passed on to place.
    const auto resolution = body.value("conflict_resolution", json("cancel"));
    if (resolution != "cancel" && resolution != "overwrite")
        throw http::HttpError(422, "conflict_resolution must be cancel or overwrite");
    const bool overwrite = resolution == "overwrite";
    if (!overwrite && m_authoring->exists(id))
        throw http::HttpError(409, "A solution with the ID \"" + id +
                                       "\" already exists; choose another ID or overwrite it");

    // The reviewed package is prepared in a copy, so that a refused apply can be retried
    // with other choices.
    const auto unpacked = staged_solution(session);
    // Each attempt gets its own apply- directory with a random suffix, so attempts never write
    // into the same copy.
    ScratchDir work(session / ("apply-" + random_token(4)));
    copy_tree_without_links(unpacked, work.path() / id);
    auto manifest = ManifestDocument::load(work.path() / id / "solution.yaml");
    // The chosen id overwrites the id the package itself declared.
    manifest.set_text("id", id);
    apply_form(manifest, form);
    store::write_file_atomic(work.path() / id / "solution.yaml", manifest.dump());
    m_authoring->place(work.path() / id, id, overwrite);
    // The pending entry and the session are dropped only after place returns, so a throw from any
    // earlier step leaves them in place.
    forget(temp_id->get<std::string>());
    remove_quietly(session);
    return {{"id", id}, {"imported", true}};
}

} // namespace qx::authoring
