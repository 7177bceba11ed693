/*
 * Converts Markdown to HTML with cmark-gfm, using a fresh parser for each call. The core
 * extensions are registered once per process. On every call the parser then gets the listed
 * extensions, is fed the whole text and finishes into a node tree. That tree is rendered with the
 * same options and the parser's extension list. unique_ptr deleters free the parser, the tree and
 * the malloc'd result on every path, including throws.
 */
#include "solutions/markdown.h"

#include <memory>
#include <mutex>
#include <stdexcept>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

namespace qx::solutions {
namespace {

struct ParserDeleter {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct CStringDeleter {
    void operator()(char* text) const { free(text); }
};

// UNSAFE keeps raw HTML and unsafe links in the output. GITHUB_PRE_LANG puts a fence's language on
// the <pre> tag. The same flags go to parsing and rendering.
constexpr int kOptions = CMARK_OPT_UNSAFE | CMARK_OPT_GITHUB_PRE_LANG;
constexpr const char* kExtensions[] = {"table", "autolink", "strikethrough", "tasklist",
                                       "tagfilter"};

void register_extensions_once() {
    static std::once_flag once;
    // call_once makes the global registration thread-safe when the first renders run concurrently.
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

} // namespace

std::string render_markdown(std::string_view markdown) {
    register_extensions_once();
    std::unique_ptr<cmark_parser, ParserDeleter> parser{cmark_parser_new(kOptions)};
    if (!parser) throw std::bad_alloc();
    for (const char* name : kExtensions) {
        // An extension name that is not registered is skipped without error.
        if (auto* extension = cmark_find_syntax_extension(name))
            cmark_parser_attach_syntax_extension(parser.get(), extension);
    }
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    std::unique_ptr<cmark_node, NodeDeleter> document{cmark_parser_finish(parser.get())};
    if (!document) throw std::runtime_error("Markdown could not be parsed");
    std::unique_ptr<char, CStringDeleter> html{cmark_render_html(
        document.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get()))};
    // A null render result gives an empty string.
    return html ? std::string(html.get()) : std::string();
}

} // namespace qx::solutions
