// The HTTP side of the service: a libsoup server on the GLib main loop that checks each
// request (Host, Origin, API key), dispatches it through the router (blocking handlers on
// a worker pool), serves /openapi.json, /docs and the web UI, and logs every answer.
#pragma once

#include <memory>

#include "app/context.h"
#include "server/router.h"

namespace qx::server {

class Server {
public:
    Server(app::Context& ctx, const Router& router, std::size_t worker_threads = 4);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Listens on all addresses when LAN access is on, else on the configured host.
    // Throws std::runtime_error when the port cannot be bound.
    void start();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace qx::server
