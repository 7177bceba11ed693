#include "authoring/package_exchange.h"

#include <chrono>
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

constexpr auto kSessionLifetime = std::chrono::hours(1);

json bilingual_map(const json& summary, const std::string& field) {
    return summary.value(field + "_i18n", json::object());
}

// The only directory inside an import session: the unpacked solution.
fs::path staged_solution(const fs::path& session) {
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

} // namespace

fs::path PackageExchange::export_to_temp(const std::string& id) {
    const auto dir = m_authoring.current_dir(id);
    auto scratch = make_scratch_dir(m_authoring.paths().exports, "export-");
    const auto zip_path = scratch.path() / (id + ".zip");
    write_solution_zip(dir, id, zip_path);
    scratch.release();
    return zip_path;
}

fs::path PackageExchange::session_dir(const std::string& temp_id) const {
    static const RE2 token("[0-9a-f]{24}");
    if (!RE2::FullMatch(temp_id, token)) throw http::HttpError(422, "temp_id is not valid");
    const auto dir = m_authoring.paths().imports / temp_id;
    std::error_code error;
    if (!fs::is_directory(dir, error))
        throw http::HttpError(404, "The import has expired; choose the zip file again");
    return dir;
}

void PackageExchange::drop_expired_sessions() const {
    std::error_code error;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(m_authoring.paths().imports, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code time_error;
        const auto modified = fs::last_write_time(it->path(), time_error);
        if (!time_error && now - modified > kSessionLifetime) remove_quietly(it->path());
    }
}

json PackageExchange::parse(const std::string& zip_bytes) {
    drop_expired_sessions();
    const auto temp_id = random_token(12);
    ScratchDir session(m_authoring.paths().imports / temp_id);
    fs::create_directories(session.path());
    const auto id = extract_solution_zip(zip_bytes, session.path());
    const auto dir = session.path() / id;
    solutions::Solution solution;
    try {
        solution = solutions::load_solution(dir, "import");
    } catch (const std::exception& error) {
        throw http::HttpError(422, std::string("The zip file is not a valid solution package: ") +
                                       error.what());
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
                    {"conflict", m_authoring.exists(id)}};
    session.release();
    return package;
}

json PackageExchange::apply(const json& body) {
    if (!body.is_object()) throw http::HttpError(422, "Expected a JSON object");
    const auto session = session_dir(body.value("temp_id", ""));
    const auto id = body.value("id", "");
    check_new_id(id);
    const auto form = parse_solution_form(body);
    const auto resolution = body.value("conflict_resolution", json("cancel"));
    if (resolution != "cancel" && resolution != "overwrite")
        throw http::HttpError(422, "conflict_resolution must be cancel or overwrite");
    const bool overwrite = resolution == "overwrite";
    if (!overwrite && m_authoring.exists(id))
        throw http::HttpError(409, "A solution with the ID \"" + id +
                                       "\" already exists; choose another ID or overwrite it");

    // The reviewed package is prepared in a copy, so that a refused apply can be retried
    // with other choices.
    const auto unpacked = staged_solution(session);
    ScratchDir work(session / ("apply-" + random_token(4)));
    copy_tree_without_links(unpacked, work.path() / id);
    auto manifest = ManifestDocument::load(work.path() / id / "solution.yaml");
    manifest.set_text("id", id);
    apply_form(manifest, form);
    store::write_file_atomic(work.path() / id / "solution.yaml", manifest.dump());
    m_authoring.place(work.path() / id, id, overwrite);
    remove_quietly(session);
    return {{"id", id}, {"imported", true}};
}

} // namespace qx::authoring
