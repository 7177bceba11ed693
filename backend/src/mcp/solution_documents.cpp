#include "mcp/solution_documents.h"

#include <array>
#include <fstream>
#include <sstream>

#include "authoring/content_files.h"
#include "mcp/tool.h"
#include "solutions/paths.h"

namespace qx::mcp {
namespace {

using nlohmann::json;

constexpr std::string_view kScheme = "solution://";
constexpr std::size_t kPerPage = 100;
// Documents larger than 4 MiB are refused before they are read.
constexpr std::uintmax_t kMaxDocument = 4 * 1024 * 1024;

struct Document {
    const char* file;
    const char* title;
};
// These are the only files a URI may name: read refuses any other file name, and list offers each
// of these four for every solution.
constexpr std::array<Document, 4> kDocuments = {{{"description.md", "introduction"},
                                                 {"description_zh.md", "introduction (Chinese)"},
                                                 {"guide.md", "deploy guide"},
                                                 {"guide_zh.md", "deploy guide (Chinese)"}}};

bool is_document(const std::string& file) {
    for (const auto& document : kDocuments)
        if (file == document.file) return true;
    return false;
}

} // namespace

// The cursor is the index of the first solution on the page, so a page holds up to 100 solutions
// and 400 resources. For example, 250 solutions give pages at 0, 100 and 200, and only the first
// two carry nextCursor, 100 and 200. A cursor past the end gives an empty page.
json SolutionDocuments::list(const std::string& cursor) const {
    const auto catalogue = m_store->catalogue();
    std::size_t from = 0;
    if (!cursor.empty()) {
        try {
            // stoul reads a leading number and ignores trailing text, so "100abc" reads as 100.
            // Text that does not start with a number throws and becomes Invalid cursor.
            from = std::stoul(cursor);
        } catch (const std::exception&) {
            throw ToolError("Invalid cursor");
        }
    }
    auto resources = json::array();
    const auto& all = catalogue->solutions;
    const auto to = std::min(all.size(), from + kPerPage);
    for (auto i = from; i < to; ++i) {
        const auto& solution = *all[i];
        // Titles each entry with the English name, falling back to the solution id.
        const auto name = solution.summary_for(solutions::Lang::en).value("name", solution.id);
        for (const auto& document : kDocuments)
            resources.push_back({{"uri", std::string(kScheme) + solution.id + "/" + document.file},
                                 {"name", solution.id + "/" + document.file},
                                 {"title", name + ": " + document.title},
                                 {"mimeType", "text/markdown"}});
    }
    json page = {{"resources", resources}};
    if (to < all.size()) page["nextCursor"] = std::to_string(to);
    return page;
}

json SolutionDocuments::templates() const {
    return {{"resourceTemplates",
             json::array({{{"uriTemplate", std::string(kScheme) + "{solution_id}/{file}"},
                           {"name", "solution-document"},
                           {"title", "A solution's document"},
                           {"description", "file: description.md, description_zh.md, guide.md "
                                           "or guide_zh.md"},
                           {"mimeType", "text/markdown"}}})}};
}

json SolutionDocuments::read(const std::string& uri) const {
    // A URI without the scheme leaves rest empty, so id and file are both empty and is_document
    // refuses the file.
    const std::string_view rest =
        std::string_view(uri).substr(uri.starts_with(kScheme) ? kScheme.size() : uri.size());
    const auto slash = rest.find('/');
    const std::string id(rest.substr(0, slash));
    const std::string file(slash == std::string_view::npos ? "" : rest.substr(slash + 1));
    auto solution = m_store->find(id);
    if (!solution || !is_document(file)) throw ToolError("No document " + uri);
    const auto path =
        solutions::resolve_solution_file(solution->dir, authoring::content_storage_path(file));
    // file_size throws a filesystem error when the file is missing. The server catches it and
    // answers resource not found.
    if (std::filesystem::file_size(path) > kMaxDocument) throw ToolError(uri + " is too large");
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return {{"contents",
             json::array({{{"uri", uri}, {"mimeType", "text/markdown"}, {"text", text.str()}}})}};
}

} // namespace qx::mcp
