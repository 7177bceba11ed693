// The HTTP side of the service: a libsoup server on the GLib main loop that checks each
// request (Host, Origin, API key), dispatches it through the router (blocking handlers on
// a worker pool), serves /openapi.json, /docs and the web UI, and logs every answer.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/context.h"
#include "server/http.h"
#include "server/router.h"

namespace qx::server {

class Server {
public:
    // A server whose context is open and whose routes are all in `router`.
    Server(app::Context& ctx, const Router& router, std::size_t worker_threads = 4);

    // A server that listens while the service is still opening: `ctx` is being opened and
    // `router` filled on another thread. Until `opened`, a health probe from this machine
    // is answered with `health` and every other request waits, its body unread; nothing
    // reads `ctx` beyond its configuration, or `router`, before then.
    struct Opening {
        std::function<http::Response()> health;
    };
    Server(app::Context& ctx, const Router& router, Opening opening,
           std::size_t worker_threads = 4);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on all addresses when LAN access is on, else on the configured host.
    // Throws std::runtime_error when the port cannot be bound.
    void start();

    // Main loop. The context is open and the routes complete: waiting requests go on.
    void opened();
    // Main loop. Opening failed: waiting and later requests are answered 503 with `reason`.
    void failed_to_open(const std::string& reason);

    // Main loop. Calls `on_quiet` (on the main loop) when no request has come for
    // `quiet_for` after one came (counting from now), at most once per `least_interval`.
    void when_quiet(std::chrono::milliseconds quiet_for, std::chrono::milliseconds least_interval,
                    std::function<void()> on_quiet);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace qx::server
