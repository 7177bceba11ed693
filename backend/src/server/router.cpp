/*
 * Parses route patterns into segments once, at registration, and matches request paths against
 * every registered route in turn. A path is split on "/", each pattern that fits is scored by its
 * literal segments and whether it ends in a rest capture, and the best one for the request's
 * method is kept, while every method whose pattern fits is recorded for 404/405 and Allow.
 * m_routes and m_patterns are appended together and must stay index-aligned. A path with a
 * trailing slash that no route knows is tried again without it.
 */
#include "server/router.h"

#include <algorithm>

#include <stdexcept>

namespace qx::server {
namespace {

using Segment = Router::Segment;

// start = 1 skips the leading "/", and looping while start <= size yields a final empty literal
// for a trailing slash: "/api/" gives {"api", ""}, and "/" gives one empty literal.
std::vector<Segment> parse_pattern(const std::string& pattern) {
    if (!pattern.starts_with('/'))
        throw std::invalid_argument("pattern must start with '/': " + pattern);
    std::vector<Segment> segments;
    std::size_t start = 1;
    while (start <= pattern.size()) {
        std::size_t end = pattern.find('/', start);
        if (end == std::string::npos) end = pattern.size();
        std::string part = pattern.substr(start, end - start);
        // size > 2 keeps "{}" a literal; "{id}" becomes parameter id, "{file...}" rest capture
        // file, and text around the braces makes the whole part a literal.
        if (part.size() > 2 && part.front() == '{' && part.back() == '}') {
            std::string name = part.substr(1, part.size() - 2);
            if (name.ends_with("...")) {
                // end equals the pattern size only for its last segment, so a rest capture
                // anywhere else throws.
                if (end != pattern.size())
                    throw std::invalid_argument("{name...} must end the pattern: " + pattern);
                segments.push_back({Segment::rest, name.substr(0, name.size() - 3)});
            } else {
                segments.push_back({Segment::parameter, name});
            }
        } else {
            segments.push_back({Segment::literal, part});
        }
        start = end + 1;
    }
    return segments;
}

// How specific a match is: literal segments count most, a rest capture least.
struct Score {
    int literals = 0;
    bool has_rest = false;
    // More literals always wins; with equal literals a fixed-length match beats a rest capture,
    // and equal scores are not better, so the route added first keeps the match.
    bool better_than(const Score& other) const {
        if (literals != other.literals) return literals > other.literals;
        return !has_rest && other.has_rest;
    }
};

std::optional<Score> match_segments(const std::vector<Segment>& pattern,
                                    const std::vector<std::string>& path,
                                    std::map<std::string, std::string>& params) {
    Score score;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const Segment& segment = pattern[i];
        if (segment.kind == Segment::rest) {
            // A rest capture needs a non-empty segment at its own position and rejoins it with all
            // later ones: "/files/{p...}" on "/files/a/b" gives p = "a/b", while "/files" and
            // "/files/" fail.
            if (i >= path.size() || path[i].empty()) return std::nullopt;
            std::string rest = path[i];
            for (std::size_t j = i + 1; j < path.size(); ++j)
                rest += "/" + path[j];
            params[segment.text] = rest;
            score.has_rest = true;
            return score;
        }
        // A path shorter than the pattern fails here; a longer one fails after the loop unless a
        // rest capture took the remainder.
        if (i >= path.size()) return std::nullopt;
        if (segment.kind == Segment::literal) {
            if (segment.text != path[i]) return std::nullopt;
            ++score.literals;
        } else {
            // A parameter never matches an empty segment, so "/api/keys/" does not match
            // "/api/keys/{name}".
            if (path[i].empty()) return std::nullopt;
            params[segment.text] = path[i];
        }
    }
    if (pattern.size() != path.size()) return std::nullopt;
    return score;
}

} // namespace

bool split_path(std::string_view path, std::vector<std::string>& segments) {
    segments.clear();
    // Relative paths and embedded NUL bytes are refused; empty segments are kept, so "/a//b" gives
    // {"a", "", "b"}.
    if (!path.starts_with('/') || path.find('\0') != std::string_view::npos) return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        segments.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

void Router::add(http::Route route) {
    if (route.method.empty() || !route.handler)
        throw std::invalid_argument("route needs a method and a handler: " + route.pattern);
    auto segments = parse_pattern(route.pattern);
    // Duplicates are compared on the raw pattern text, so "/a/{x}" and "/a/{y}" for one method
    // both register.
    for (const auto& existing : m_routes)
        if (existing.method == route.method && existing.pattern == route.pattern)
            throw std::invalid_argument("duplicate route " + route.method + " " + route.pattern);
    // Both vectors are appended only after every check has passed, so a throw leaves them aligned.
    m_routes.push_back(std::move(route));
    m_patterns.push_back(std::move(segments));
}

void Router::add(http::Route route, http::RouteDoc doc) {
    route.doc = std::move(doc);
    add(std::move(route));
}

void Router::add_websocket(WebSocketRoute route) {
    // !on_open == !on_stream holds when both or neither is set, so exactly one handler is
    // required.
    if (!route.prefix.starts_with('/') || (!route.on_open == !route.on_stream))
        throw std::invalid_argument("websocket route needs a path prefix and exactly one handler");
    m_websockets.push_back(std::move(route));
}

Router::Match Router::match(std::string_view method, std::string_view request_path) const {
    auto found = match_exactly(method, request_path);
    // The shortened retry runs only when no route knows the path at all, so a 405 for the slashed
    // path is kept; size > 1 keeps "/" itself from being cut to "".
    if (!found.path_known && request_path.size() > 1 && request_path.ends_with('/'))
        return match_exactly(method, request_path.substr(0, request_path.size() - 1));
    return found;
}

Router::Match Router::match_exactly(std::string_view method, std::string_view request_path) const {
    Match best;
    std::vector<std::string> path;
    if (!split_path(request_path, path)) return best;
    std::optional<Score> best_score;
    for (std::size_t i = 0; i < m_routes.size(); ++i) {
        const auto& route = m_routes[i];
        // A fresh map per route, since a match that fails part-way can leave captures behind.
        std::map<std::string, std::string> params;
        auto score = match_segments(m_patterns[i], path, params);
        if (!score) continue;
        // path_known and allowed_methods count every route whose pattern fits, whatever its
        // method, so Allow lists e.g. "GET, DELETE" in registration order without repeats.
        best.path_known = true;
        if (std::find(best.allowed_methods.begin(), best.allowed_methods.end(), route.method) ==
            best.allowed_methods.end())
            best.allowed_methods.push_back(route.method);
        // GET routes also serve HEAD; a route registered for HEAD itself matches only HEAD.
        bool same_method = route.method == method || (method == "HEAD" && route.method == "GET");
        if (!same_method) continue;
        if (!best_score || score->better_than(*best_score)) {
            best_score = score;
            best.route = &route;
            best.params = std::move(params);
        }
    }
    return best;
}

} // namespace qx::server
