#include "server/server.h"

#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <csignal>
#include <unistd.h>

#include "security/api_keys.h"
#include "security/redact.h"
#include "security/request_guard.h"
#include "server/access_log.h"
#include "server/gobject_ptr.h"
#include "server/openapi.h"
#include "server/request_reader.h"
#include "server/response_writer.h"
#include "server/static_files.h"
#include "server/swagger_docs.h"
#include "server/websocket_upgrade.h"
#include "server/worker_pool.h"

namespace qx::server {
namespace {

using Clock = std::chrono::steady_clock;

// One request in flight: the message (with a reference of its own) and what the access
// log and the CORS headers need once the answer is ready.
struct Exchange {
    GObjectPtr<SoupServerMessage> message;
    std::string method;
    std::string path;      // decoded by libsoup
    std::string raw_query; // still encoded
    std::optional<std::string> range;
    bool embedded_origin = false;
    bool paused = false;
    bool gone = false; // the client went away while a worker was busy
    std::vector<gulong> signal_handlers;
    Clock::time_point started = Clock::now();

    void watch_client() {
        auto mark_gone =
            +[](SoupServerMessage*, gpointer self) { static_cast<Exchange*>(self)->gone = true; };
        for (const char* signal : {"finished", "disconnected"})
            signal_handlers.push_back(
                g_signal_connect(message.get(), signal, G_CALLBACK(mark_gone), this));
    }
    void unwatch_client() {
        for (gulong id : signal_handlers)
            g_signal_handler_disconnect(message.get(), id);
        signal_handlers.clear();
    }
};

bool is_api_path(const std::vector<std::string>& segments) {
    return !segments.empty() && segments[0] == "api";
}

http::Response run_handler(const http::Route& route, const http::Request& request) {
    try {
        return route.handler(request);
    } catch (const http::HttpError& error) {
        return error_response(error.status(), error.what());
    } catch (const nlohmann::json::type_error& error) {
        // The library's text names its own internals, not the request's fields.
        spdlog::debug("{} {}: {}", route.method, route.pattern, error.what());
        return error_response(422, "Invalid request data: a value has the wrong type");
    } catch (const nlohmann::json::out_of_range& error) {
        spdlog::debug("{} {}: {}", route.method, route.pattern, error.what());
        return error_response(422, "Invalid request data: a required value is missing");
    } catch (const std::exception& error) {
        spdlog::error("{} {} failed: {}", route.method, route.pattern,
                      security::redact_text(error.what()));
        return error_response(500, "Internal server error");
    } catch (...) {
        spdlog::error("{} {} failed with an unknown exception", route.method, route.pattern);
        return error_response(500, "Internal server error");
    }
}

void add_cors_headers(http::Response& response) {
    response.headers["Access-Control-Allow-Origin"] = std::string(security::embedded_origin);
    response.headers["Vary"] = "Origin";
}

} // namespace

struct Server::Impl {
    Impl(app::Context& context, const Router& table, std::size_t workers)
        : ctx(context), router(table), pool(workers),
          soup(adopt(
              static_cast<SoupServer*>(soup_server_new("server-header", "quorvex", nullptr)))) {}

    app::Context& ctx;
    const Router& router;
    WorkerPool pool;
    GObjectPtr<SoupServer> soup;
    guint relisten_source = 0;
    bool listening_lan = false;

    // --- listening -------------------------------------------------------------------

    void listen(bool lan) {
        GError* raw_error = nullptr;
        bool ok;
        std::string where;
        const auto& host = ctx.config.host;
        if (lan) {
            where = "all addresses";
            ok = soup_server_listen_all(soup.get(), ctx.config.port, SoupServerListenOptions(0),
                                        &raw_error);
        } else if (host == "localhost") {
            where = "localhost";
            ok = soup_server_listen_local(soup.get(), ctx.config.port, SoupServerListenOptions(0),
                                          &raw_error);
        } else {
            // Switching LAN access off never leaves a wildcard listener behind.
            bool wildcard = host == "0.0.0.0" || host == "::";
            where = wildcard ? "127.0.0.1" : host;
            auto address =
                adopt(g_inet_socket_address_new_from_string(where.c_str(), ctx.config.port));
            ok = address && soup_server_listen(soup.get(), address.get(),
                                               SoupServerListenOptions(0), &raw_error);
        }
        GErrorPtr error(raw_error);
        if (!ok)
            throw std::runtime_error("cannot listen on " + where + " port " +
                                     std::to_string(ctx.config.port) + ": " +
                                     (error ? error->message : "invalid address"));
        listening_lan = lan;
        spdlog::info("listening on {} port {}", where, ctx.config.port);
    }

    // Moves the listener once the answer to the toggle request is on its way: dropping a
    // listener in libsoup also closes the connections in progress.
    void schedule_relisten() {
        if (relisten_source) g_source_remove(relisten_source);
        auto callback = +[](gpointer self) -> gboolean {
            auto* impl = static_cast<Impl*>(self);
            impl->relisten_source = 0;
            impl->relisten(impl->ctx.api_access.enabled());
            return G_SOURCE_REMOVE;
        };
        relisten_source = g_timeout_add(150, callback, this);
    }

    void relisten(bool lan) {
        if (lan == listening_lan) return;
        soup_server_disconnect(soup.get());
        try {
            listen(lan);
        } catch (const std::exception& error) {
            spdlog::error("switching LAN access {} failed: {}", lan ? "on" : "off", error.what());
            ctx.api_access.report_actual(!lan);
            try {
                listen(!lan);
            } catch (const std::exception& again) {
                // Nothing listens any more: stop the usual way so the supervisor restarts us.
                spdlog::critical("cannot listen again: {}", again.what());
                ::kill(::getpid(), SIGTERM);
            }
        }
    }

    // --- request checks --------------------------------------------------------------

    // Host, Origin and key checks; an answer when the request is refused.
    std::optional<http::Response> refuse(const http::Request& request,
                                         security::OriginKind origin) {
        bool lan = ctx.api_access.enabled();
        // Any name is fine only from other machines (they need a key); a local browser must
        // name a loopback host even with LAN access on, or a rebound name would reach the
        // API without a key.
        bool any_name = lan && !request.from_loopback;
        if (auto refusal = security::check_host(header(request, "host"), ctx.config.port, any_name))
            return error_response(refusal->status, refusal->detail);
        if (origin == security::OriginKind::foreign)
            return error_response(403, "Cross-origin requests from " +
                                           header(request, "origin").value_or("") +
                                           " are not allowed");
        if (request.from_loopback) return std::nullopt;
        if (!lan) return error_response(403, "Access from other machines is disabled");
        if (!security::needs_key(request.path)) return std::nullopt;
        auto key = security::presented_key(request.headers);
        if (!key) {
            auto response = error_response(
                401, "API key required: send it as X-API-Key or Authorization: Bearer");
            response.headers["WWW-Authenticate"] = "Bearer";
            return response;
        }
        security::ApiKeyStore keys(*ctx.database);
        if (!keys.verify(*key)) {
            auto response = error_response(401, "Invalid API key");
            response.headers["WWW-Authenticate"] = "Bearer";
            return response;
        }
        return std::nullopt;
    }

    // --- dispatch --------------------------------------------------------------------

    void handle(SoupServerMessage* message) {
        auto exchange = std::make_shared<Exchange>();
        exchange->message = retain(message);
        exchange->method = soup_server_message_get_method(message);
        GUri* uri = soup_server_message_get_uri(message);
        exchange->path = g_uri_get_path(uri);
        exchange->raw_query = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";

        std::vector<std::string> segments;
        if (!split_path(exchange->path, segments)) {
            finish(exchange, error_response(400, "Invalid path"));
            return;
        }
        http::Request request = read_request(message, segments, RequestBody::read);
        exchange->range = header(request, "range");
        auto origin = security::classify_origin(header(request, "origin"), header(request, "host"));
        exchange->embedded_origin = origin == security::OriginKind::embedded;

        if (auto refusal = refuse(request, origin)) {
            finish(exchange, std::move(*refusal));
            return;
        }
        if (request.method == "OPTIONS" && exchange->embedded_origin) {
            finish(exchange, preflight());
            return;
        }
        try {
            if (auto builtin = serve_builtin(request, segments)) {
                finish(exchange, std::move(*builtin));
                return;
            }
            auto match = router.match(request.method, exchange->path);
            if (match.route) {
                request.params = std::move(match.params);
                dispatch(exchange, *match.route, std::move(request));
            } else if (match.path_known) {
                finish(exchange, error_response(405, "Method " + request.method +
                                                         " not allowed for " + request.path));
            } else if (!is_api_path(segments) &&
                       (request.method == "GET" || request.method == "HEAD")) {
                finish(exchange, serve_web_ui(ctx.config.frontend_dir, segments));
            } else {
                finish(exchange, error_response(404, "Not found: " + request.path));
            }
        } catch (const http::HttpError& error) {
            finish(exchange, error_response(error.status(), error.what()));
        } catch (const std::exception& error) {
            spdlog::error("{} {} failed: {}", request.method, exchange->path,
                          security::redact_text(error.what()));
            finish(exchange, error_response(500, "Internal server error"));
        }
    }

    std::optional<http::Response> serve_builtin(const http::Request& request,
                                                const std::vector<std::string>& segments) {
        if (segments.empty() || (request.method != "GET" && request.method != "HEAD"))
            return std::nullopt;
        if (segments.size() == 1 && segments[0] == "openapi.json")
            return http::Response::json(openapi_document(router, app::service_version));
        if (segments[0] == "docs")
            return serve_swagger_docs(
                ctx.config.swagger_ui_dir,
                std::vector<std::string>(segments.begin() + 1, segments.end()));
        return std::nullopt;
    }

    static http::Response preflight() {
        http::Response response;
        response.status = 204;
        response.content_type = "text/plain";
        response.headers["Access-Control-Allow-Methods"] = "GET, POST, PUT, PATCH, DELETE, OPTIONS";
        response.headers["Access-Control-Allow-Headers"] = "Content-Type, X-API-Key, Authorization";
        response.headers["Access-Control-Max-Age"] = "600";
        return response;
    }

    void dispatch(const std::shared_ptr<Exchange>& exchange, const http::Route& route,
                  http::Request request) {
        if (route.execution == http::Execution::main_loop) {
            finish(exchange, run_handler(route, request));
            return;
        }
        soup_server_message_pause(exchange->message.get());
        exchange->paused = true;
        exchange->watch_client();
        // The job hands its reference on, so the message is only ever released on the
        // main loop.
        pool.submit([this, exchange, &route, request = std::move(request)]() mutable {
            auto response = run_handler(route, request);
            complete_on_main_loop(std::move(exchange), std::move(response));
        });
    }

    struct Completion {
        Impl* impl;
        std::shared_ptr<Exchange> exchange;
        http::Response response;
    };

    void complete_on_main_loop(std::shared_ptr<Exchange> exchange, http::Response response) {
        auto completion = std::make_unique<Completion>(
            Completion{this, std::move(exchange), std::move(response)});
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* done = static_cast<Completion*>(data);
                done->impl->finish(done->exchange, std::move(done->response));
                return G_SOURCE_REMOVE;
            },
            completion.release(),
            [](gpointer data) { std::unique_ptr<Completion>(static_cast<Completion*>(data)); });
    }

    void finish(const std::shared_ptr<Exchange>& exchange, http::Response response) {
        exchange->unwatch_client();
        if (exchange->gone) {
            log_access(exchange->method, exchange->path, exchange->raw_query, 499,
                       Clock::now() - exchange->started);
            return;
        }
        if (exchange->embedded_origin) add_cors_headers(response);
        int status = write_response(exchange->message.get(), std::move(response), exchange->range);
        if (exchange->paused) soup_server_message_unpause(exchange->message.get());
        log_access(exchange->method, exchange->path, exchange->raw_query, status,
                   Clock::now() - exchange->started);
    }

    // --- WebSockets ------------------------------------------------------------------

    // Runs the same checks as for HTTP before libsoup accepts the upgrade.
    void guard_websocket(SoupServerMessage* message) {
        std::vector<std::string> segments;
        GUri* uri = soup_server_message_get_uri(message);
        if (!split_path(g_uri_get_path(uri), segments)) {
            write_response(message, error_response(400, "Invalid path"), std::nullopt);
            return;
        }
        http::Request request = read_request(message, segments, RequestBody::skip);
        auto origin = security::classify_origin(header(request, "origin"), header(request, "host"));
        if (auto refusal = refuse(request, origin))
            write_response(message, std::move(*refusal), std::nullopt);
    }

    // Upgrades for routes that take the connection as a WebSocketStream.
    static void open_stream(SoupServerMessage* message, const WebSocketRoute& route) {
        std::vector<std::string> segments;
        split_path(g_uri_get_path(soup_server_message_get_uri(message)), segments);
        auto request = read_request(message, segments, RequestBody::skip);
        auto on_open = [&route, request](std::shared_ptr<WebSocketStream> stream) {
            try {
                route.on_stream(stream, request);
            } catch (const std::exception& error) {
                spdlog::error("WebSocket {} failed: {}", request.path, error.what());
                stream->close(1011, "");
            }
        };
        std::string refusal;
        if (!accept_websocket_upgrade(message, on_open, refusal))
            write_response(message, error_response(400, refusal), std::nullopt);
    }

    void register_websockets() {
        for (const auto& route : router.websocket_routes()) {
            soup_server_add_early_handler(
                soup.get(), route.prefix.c_str(),
                [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                   gpointer self) { static_cast<Impl*>(self)->guard_websocket(message); },
                this, nullptr);
            if (route.on_stream) {
                soup_server_add_handler(
                    soup.get(), route.prefix.c_str(),
                    [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                       gpointer data) {
                        open_stream(message, *static_cast<const WebSocketRoute*>(data));
                    },
                    const_cast<WebSocketRoute*>(&route), nullptr);
                continue;
            }
            soup_server_add_websocket_handler(
                soup.get(), route.prefix.c_str(), nullptr, nullptr,
                [](SoupServer*, SoupServerMessage* message, const char*,
                   SoupWebsocketConnection* connection, gpointer data) {
                    auto* ws_route = static_cast<const WebSocketRoute*>(data);
                    std::vector<std::string> segments;
                    split_path(g_uri_get_path(soup_server_message_get_uri(message)), segments);
                    auto request = read_request(message, segments, RequestBody::skip);
                    try {
                        ws_route->on_open(connection, request);
                    } catch (const std::exception& error) {
                        spdlog::error("WebSocket {} failed: {}", request.path, error.what());
                        soup_websocket_connection_close(connection,
                                                        SOUP_WEBSOCKET_CLOSE_SERVER_ERROR, nullptr);
                    }
                },
                const_cast<WebSocketRoute*>(&route), nullptr);
        }
    }
};

Server::Server(app::Context& ctx, const Router& router, std::size_t worker_threads)
    : m_impl(std::make_unique<Impl>(ctx, router, worker_threads)) {
    soup_server_add_handler(
        m_impl->soup.get(), nullptr,
        [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self) {
            static_cast<Impl*>(self)->handle(message);
        },
        m_impl.get(), nullptr);
    m_impl->register_websockets();
    ctx.api_access.set_listener_control([impl = m_impl.get()](bool) { impl->schedule_relisten(); });
}

Server::~Server() {
    m_impl->ctx.api_access.set_listener_control(nullptr);
    if (m_impl->relisten_source) g_source_remove(m_impl->relisten_source);
    soup_server_disconnect(m_impl->soup.get());
}

void Server::start() {
    m_impl->listen(m_impl->ctx.api_access.enabled());
}

} // namespace qx::server
