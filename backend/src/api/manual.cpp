/*
 * Registers the route that turns a solution, and optionally one of its presets, into a
 * downloadable HTML manual. The handler looks the solution up and treats a preset id of "null"
 * like none. It builds the HTML in the requested language and names the download after the
 * solution id and a sanitised preset id.
 */
#include "api/manual.h"

#include <cctype>

#include "api/solution_lookup.h"
#include "server/schema.h"
#include "solutions/manual_html.h"

namespace qx::api {
namespace {

// Preset ids come from solution files: keep the header value plain.
std::string file_name_part(std::string text) {
    // Each byte that isalnum rejects, other than '-', '_' and '.', becomes '_', so a quote, slash
    // or semicolon cannot leave the quoted filename. For example "a b/c" becomes "a_b_c". The cast
    // to unsigned char keeps bytes above 127 from reaching isalnum as negative values.
    for (auto& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_' && c != '.')
            c = '_';
    return text;
}

} // namespace

void register_manual_routes(server::Router& router, app::Context& ctx) {
    auto store = ctx.solutions;
    router.add({"GET", "/api/solutions/{id}/manual", "manual-export",
                "Printable deployment manual (HTML) of a preset in one language",
                [store](const http::Request& request) {
                    const auto solution = require_solution(*store, request);
                    // The web UI sends the text "null" when no preset is selected.
                    auto preset_id = request.query_value("preset_id").value_or("");
                    // After this, "null" and a missing parameter reach build_manual_html in the
                    // same way, as an empty id.
                    if (preset_id == "null") preset_id.clear();
                    auto response = http::Response::text(
                        solutions::build_manual_html(*solution, preset_id, request_lang(request)),
                        "text/html; charset=utf-8");
                    // An empty preset id is named "null" again here, so solution "cam" without a
                    // preset downloads as cam-null-manual.html.
                    const auto name =
                        solution->id + "-" + file_name_part(preset_id.empty() ? "null" : preset_id);
                    response.headers["Content-Disposition"] =
                        "attachment; filename=\"" + name + "-manual.html\"";
                    return response;
                }},
               http::RouteDoc{
                   .description = "A self-contained HTML deployment manual of the solution (images "
                                  "inlined), for one preset and language, as a download.",
                   .path = {{"id", "The solution id"}},
                   .query = {{"lang", "Language: en (default) or zh"},
                             {"preset_id", "The preset; none or \"null\" for all steps"}},
                   .media_type = "text/html"});
}

} // namespace qx::api
