// Maps method + path to a route. Patterns are literal segments, `{name}` segments and an
// optional final `{name...}` that captures the rest of the path. Literal segments win over
// parameters, so "/api/keys/status" beats "/api/keys/{name}". A final "/" that no route has
// is ignored ("/api/solutions/" finds "/api/solutions").
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/http.h"

typedef struct _SoupWebsocketConnection SoupWebsocketConnection;

namespace qx::server {

class WebSocketStream;

// A WebSocket endpoint. `prefix` is a path prefix (libsoup matches WebSocket handlers by
// prefix, e.g. "/ws/logs" for "/ws/logs/{id}"); `on_open` receives the accepted connection
// (a reference it may keep with g_object_ref) and the upgrade request. A route that sends
// floods of messages sets `on_stream` instead: the server answers the upgrade itself and
// hands over a WebSocketStream that writes queued frames together.
struct WebSocketRoute {
    std::string prefix;
    std::string tag;
    std::string summary;
    std::function<void(SoupWebsocketConnection* connection, const http::Request& request)> on_open;
    std::function<void(std::shared_ptr<WebSocketStream> stream, const http::Request& request)>
        on_stream = nullptr;
};

class Router {
public:
    // One segment of a route's pattern, parsed once when the route is added.
    struct Segment {
        enum Kind { literal, parameter, rest } kind;
        std::string text; // literal text or parameter name
    };

    struct Match {
        const http::Route* route = nullptr; // set when method and path matched
        std::map<std::string, std::string> params;
        bool path_known = false;                  // some route has this path (for 405 vs 404)
        std::vector<std::string> allowed_methods; // of the routes with this path (for Allow)
    };

    // Adds a route; throws std::invalid_argument for a malformed or duplicate pattern.
    void add(http::Route route);
    // The same, with what the API document says of it.
    void add(http::Route route, http::RouteDoc doc);
    void add_websocket(WebSocketRoute route);

    // `path` is the decoded request path, as libsoup hands it over.
    Match match(std::string_view method, std::string_view path) const;

    const std::vector<http::Route>& routes() const noexcept { return m_routes; }
    const std::vector<WebSocketRoute>& websocket_routes() const noexcept { return m_websockets; }

private:
    Match match_exactly(std::string_view method, std::string_view path) const;

    std::vector<http::Route> m_routes;
    std::vector<std::vector<Segment>> m_patterns; // of m_routes, in the same order
    std::vector<WebSocketRoute> m_websockets;
};

// Splits a decoded path into its segments; false when it is not absolute or holds a NUL.
bool split_path(std::string_view path, std::vector<std::string>& segments);

} // namespace qx::server
