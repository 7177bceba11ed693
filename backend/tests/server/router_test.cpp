// Router: pattern matching, precedence of literals, rest captures, 404 vs 405.
#include <gtest/gtest.h>

#include "server/router.h"

namespace {

using qx::http::Response;
using qx::server::Router;

Router make_router() {
    Router router;
    auto ok = [](const qx::http::Request&) { return Response::json({}); };
    // GET and PUT share the /api/solutions/{id} pattern, and the DELETE patterns overlap the
    // literal /api/keys/status path.
    for (const auto& [method, pattern] : std::vector<std::pair<std::string, std::string>>{
             {"GET", "/api/keys/status"},
             {"DELETE", "/api/keys/{name}"},
             {"DELETE", "/api/keys/id/{id}"},
             {"GET", "/api/solutions/{id}"},
             {"GET", "/api/solutions/{id}/assets/{path...}"},
             {"PUT", "/api/solutions/{id}"},
         })
        router.add({method, pattern, "t", "s", ok});
    return router;
}

// path_known says whether any route's pattern matches the path under some method. That separates a
// 405 (known path, no route for the method) from a 404.
struct MatchCase {
    std::string method;
    std::string path;
    std::string pattern; // empty: no route
    std::map<std::string, std::string> params;
    bool path_known;
};

TEST(Router, MatchesTable) {
    Router router = make_router();
    // A literal segment only wins for its own method, so DELETE on /api/keys/status falls to
    // {name}. Captures keep spaces and "%" undecoded. {path...} takes the remaining segments with
    // their slashes but needs at least one. HEAD is served by the GET route. An empty segment or
    // an embedded NUL matches nothing, and a path without its leading slash is unknown.
    std::vector<MatchCase> cases = {
        {"GET", "/api/keys/status", "/api/keys/status", {}, true},
        {"DELETE", "/api/keys/status", "/api/keys/{name}", {{"name", "status"}}, true},
        {"DELETE", "/api/keys/id/abc", "/api/keys/id/{id}", {{"id", "abc"}}, true},
        {"DELETE", "/api/keys/my key", "/api/keys/{name}", {{"name", "my key"}}, true},
        {"DELETE", "/api/keys/100%", "/api/keys/{name}", {{"name", "100%"}}, true},
        {"GET",
         "/api/solutions/x/assets/gallery/a b.png",
         "/api/solutions/{id}/assets/{path...}",
         {{"id", "x"}, {"path", "gallery/a b.png"}},
         true},
        {"HEAD", "/api/solutions/x", "/api/solutions/{id}", {{"id", "x"}}, true},
        {"POST", "/api/solutions/x", "", {}, true},
        {"GET", "/api/solutions/x/assets", "", {}, false},
        {"GET", "/api/solutions/", "", {}, false},
        {"GET", "/api/nothing", "", {}, false},
        {"GET", std::string("/api/keys/a\0b", 12), "", {}, false},
        {"GET", "api/keys/status", "", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        auto match = router.match(c.method, c.path);
        EXPECT_EQ(match.path_known, c.path_known);
        if (c.pattern.empty()) {
            EXPECT_EQ(match.route, nullptr);
            continue;
        }
        ASSERT_NE(match.route, nullptr);
        EXPECT_EQ(match.route->pattern, c.pattern);
        EXPECT_EQ(match.params, c.params);
    }
}

// Each of these is refused with std::invalid_argument: a second route with the same method and
// pattern, a rest capture that is not the last segment, and a pattern without a leading slash.
TEST(Router, RefusesDuplicateAndMalformedPatterns) {
    Router router = make_router();
    auto ok = [](const qx::http::Request&) { return Response::json({}); };
    EXPECT_THROW(router.add({"GET", "/api/keys/status", "t", "s", ok}), std::invalid_argument);
    EXPECT_THROW(router.add({"GET", "/api/{rest...}/x", "t", "s", ok}), std::invalid_argument);
    EXPECT_THROW(router.add({"GET", "no-slash", "t", "s", ok}), std::invalid_argument);
}

} // namespace
