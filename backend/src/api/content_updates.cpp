/*
 * Exposes solution content updates as three HTTP routes over one shared ContentUpdates object. The
 * routes check for newer and new solutions in the requested language, download one solution, or
 * download them all. Every handler runs its work through answer, which turns the content-update
 * exceptions into HTTP errors. The content source comes from a lambda handed to ContentUpdates,
 * which builds it from the process environment read at registration and from the database.
 */
#include "api/content_updates.h"

#include "api/solution_lookup.h"
#include "api/solutions.h"
#include "content_updates/content_index.h"
#include "content_updates/http_fetch.h"
#include "content_updates/index_source.h"
#include "content_updates/installer.h"
#include "content_updates/minisign.h"
#include "content_updates/service.h"
#include "server/schema.h"

namespace qx::api {
namespace {

using http::HttpError;
using http::Request;
using http::Response;
namespace cu = content_updates;

// Runs `work` and turns the content-update failures into answers: problems of the content
// server or of what it sent are 502, a missing install directory 503.
template <typename Work> Response answer(Work&& work) {
    // Catches only the content-update errors listed below; any other exception passes through
    // unchanged. An unknown solution becomes 404, and a missing updates directory or content
    // source becomes 503. A refused signature, a failed fetch, an invalid index and a refused
    // install each become 502, with a prefix saying which one it was.
    try {
        return Response::json(work());
    } catch (const cu::UnknownSolution& error) {
        throw HttpError(404, error.what());
    } catch (const cu::NoUpdatesDirectory& error) {
        throw HttpError(503, error.what());
    } catch (const cu::NoContentSource& error) {
        throw HttpError(503, error.what());
    } catch (const cu::SignatureError& error) {
        throw HttpError(502, std::string("Content index refused: ") + error.what());

    } catch (const cu::FetchError& error) {
        throw HttpError(502, std::string("Content update failed: ") + error.what());
    } catch (const cu::IndexError& error) {
        throw HttpError(502, std::string("Content index is invalid: ") + error.what());
    } catch (const cu::InstallError& error) {
        throw HttpError(502, std::string("Update refused: ") + error.what());
    }
}

} // namespace

void register_content_update_routes(server::Router& router, app::Context& ctx) {
    // The lambda captures a copy of ctx.database rather than ctx itself.
    auto database = ctx.database;
    auto updates = std::make_shared<cu::ContentUpdates>(
        [database, environment = app::process_environment()] {
            return cu::content_source(environment, *database);
        },
        ctx.config.solutions_updates_dir, ensure_solution_store(ctx));

    router.add(
        {"GET", "/api/content-updates/check", "content-updates",
         "Newer versions of installed solutions and new solutions on the content server",
         [updates](const Request& request) {
             // The language comes from the request through request_lang. Names are in English
             // unless zh is asked for.
             return answer([&] { return updates->check(request_lang(request)); });
         }},
        http::RouteDoc{.description =
                           "Reads the content server's signed index and lists newer versions of "
                           "installed solutions and solutions not installed yet.",
                       .query = {{"lang", "Language of names: en (default) or zh"}},
                       .response = schema::any_object("Updates and new solutions"),
                       .errors = {{502, "The content server failed or sent something refused"},
                                  {503, "No directory to install updates into"}}});

    router.add(
        {"POST", "/api/content-updates/download/{solution_id}", "content-updates",
         "Download and install one solution from the content server",
         [updates](const Request& request) {
             // The path id is passed on as it is. If download throws UnknownSolution, the answer
             // is 404.
             return answer([&] { return updates->download(request.param("solution_id")); });
         }},
        http::RouteDoc{.description = "Downloads one solution's package, checks its digest against "
                                      "the index and installs it.",
                       .path = {{"solution_id", "The solution to install"}},
                       .response = schema::any_object(),
                       .errors = {{502, "The content server failed or sent something refused"},
                                  {503, "No directory to install updates into"}}});

    router.add(
        {"POST", "/api/content-updates/download-all", "content-updates",
         "Download and install every available content update",
         [updates](const Request&) { return answer([&] { return updates->download_all(); }); }},
        http::RouteDoc{.description = "Downloads and installs every update the index offers.",
                       .response = schema::any_object(),
                       .errors = {{502, "The content server failed or sent something refused"},
                                  {503, "No directory to install updates into"}}});
}

} // namespace qx::api
