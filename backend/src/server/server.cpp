/*
 * Runs the HTTP service on libsoup and decides each request from its head before any body is read.
 * request_started attaches an Intake to the message and arms a header deadline; got-headers runs
 * screen, which refuses early or admits with a body limit and a destination; got-chunk collects or
 * spools the body; libsoup's handler then calls handle, which builds an Exchange and answers
 * through finish, at once or after the worker pool. While the service opens, local health probes
 * are answered straight off the socket and other requests are paused in waiting until opened() or
 * failed_to_open(). LAN toggles move the listener between loopback and all addresses after a short
 * delay.
 */
#include "server/server.h"

#include <libsoup/soup.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <unistd.h>
#include <utility>

#include "security/api_keys.h"
#include "security/redact.h"
#include "security/request_guard.h"
#include "server/access_log.h"
#include "server/body_file.h"
#include "server/connection_listener.h"
#include "server/early_answer.h"
#include "server/gobject_ptr.h"
#include "server/openapi.h"
#include "server/quiet_watch.h"
#include "server/raw_head.h"
#include "server/request_limits.h"
#include "server/request_reader.h"
#include "server/response_writer.h"
#include "server/static_files.h"
#include "server/streamed_response.h"
#include "server/swagger_docs.h"
#include "server/websocket_frames.h"
#include "server/websocket_upgrade.h"
#include "server/worker_pool.h"

namespace qx::server {
namespace {

using Clock = std::chrono::steady_clock;

// One request in flight: the message (with a reference of its own) and what the access
// log and the CORS headers need once the answer is ready.
struct Exchange {
    // Filled with retain() in handle, so the message stays reachable for finish after a worker
    // job.
    GObjectPtr<SoupServerMessage> message;
    std::string method;
    std::string path;      // decoded by libsoup
    std::string raw_query; // still encoded
    // The request's Range header, handed to write_response for file answers.
    std::optional<std::string> range;
    bool embedded_origin = false;
    // True only for worker-pool requests; finish unpauses only these.
    bool paused = false;
    bool gone = false; // the client went away while a worker was busy
    std::vector<gulong> signal_handlers;
    Clock::time_point started = Clock::now();

    // Both signals set gone through a raw this pointer, so finish must disconnect them before the
    // Exchange can be freed.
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

// Where a request goes, decided from its head before any of its body is read.
enum class Destination { refused, route, builtin, web_ui, preflight, websocket, opening_health };

// The service answers its health probe while it opens its storage and builds its routes.
enum class Phase { opening, open, failed };

// What the server knows of a request before its handler runs: the decision taken on its
// head and the body as it arrives (capped; uploads spooled to disk). Lives on the message.
struct Intake {
    // A plain pointer: the message owns the intake through g_object_set_data_full, and the intake
    // is deleted with it.
    SoupServerMessage* message; // owns this intake
    Clock::time_point started = Clock::now();
    // Timeout source id from request_started; zero once it fired or was removed, so the destructor
    // removes only a live source.
    guint header_deadline = 0;
    // Set once a decision was taken; handle screens any message still unscreened.
    bool screened = false;
    bool answered = false; // answered early, the connection taken from libsoup
    bool waiting = false;  // held, paused, until the service has opened
    bool gone = false;     // the client went away meanwhile
    Destination destination = Destination::refused;
    std::optional<http::Response> refusal; // for a refusal with no body to stop
    const http::Route* route = nullptr;
    std::map<std::string, std::string> params;
    bool embedded_origin = false;
    // Begins at max_unused_body; admit sets the route's cap, and body_arrived compares the running
    // total with it.
    std::size_t limit = http::max_unused_body;
    std::size_t received = 0;
    std::string body;
    // Set only for multipart routes with a body; then chunks go to disk instead of into body.
    std::shared_ptr<SpooledBody> file;

    explicit Intake(SoupServerMessage* owner) : message(owner) {}
    ~Intake() {
        if (header_deadline) g_source_remove(header_deadline);
    }
    Intake(const Intake&) = delete;
    Intake& operator=(const Intake&) = delete;

    static constexpr const char* key = "qx-intake";
    static Intake* of(SoupServerMessage* message) {
        return static_cast<Intake*>(g_object_get_data(G_OBJECT(message), key));
    }
};

// Bytes of the request headers as received (names, values and separators).
std::size_t header_bytes(SoupServerMessage* message) {
    // Each header adds ": " and CRLF, 4 bytes, to its name and value: "Host: a" counts 4 + 1 + 4 =
    // 9.
    std::size_t total = 0;
    soup_message_headers_foreach(
        soup_server_message_get_request_headers(message),
        [](const char* name, const char* value, gpointer sum) {
            *static_cast<std::size_t*>(sum) += std::strlen(name) + std::strlen(value) + 4;
        },
        &total);
    return total;
}

BodyAnnouncement announced_body(SoupServerMessage* message) {
    auto* headers = soup_server_message_get_request_headers(message);
    BodyAnnouncement body;
    // Content-Length marks a body only when non-zero; no encoding means no body; any other
    // encoding, such as chunked, counts as present with no length, so only body_arrived can
    // enforce the cap.
    switch (soup_message_headers_get_encoding(headers)) {
    case SOUP_ENCODING_CONTENT_LENGTH:
        body.length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
        body.present = *body.length > 0;
        break;
    case SOUP_ENCODING_NONE:
        break;
    default:
        body.present = true;
    }
    if (const char* type = soup_message_headers_get_one(headers, "Content-Type"))
        body.media_type = type;
    return body;
}

// {"GET", "DELETE"} gives "GET, DELETE"; an empty list gives an empty value.
std::string allow_header(const std::vector<std::string>& methods) {
    std::string allow;
    for (const auto& method : methods)
        allow += (allow.empty() ? "" : ", ") + method;
    return allow;
}

bool is_api_path(const std::vector<std::string>& segments) {
    return !segments.empty() && segments[0] == "api";
}

// Turns every exception from a handler into an answer: HttpError keeps its status and text, JSON
// type and missing-key errors become 422 with fixed text, and anything else a 500 whose message is
// logged redacted.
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

// The client's address as text, as libsoup gives it for the connection's messages.
std::string remote_host(GSocketConnection* connection) {
    // Empty when the address cannot be read or is not an IP socket address.
    auto address = adopt(g_socket_connection_get_remote_address(connection, nullptr));
    if (!address || !G_IS_INET_SOCKET_ADDRESS(address.get())) return "";
    GCharPtr text(g_inet_address_to_string(
        g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(address.get()))));
    return text.get();
}

// A request the opening service answers with its health: GET or HEAD /api/health from this
// machine. From other machines a key may be needed, which takes the database: they wait.
bool is_health_probe_while_opening(const http::Request& request) {
    return request.path == "/api/health" && (request.method == "GET" || request.method == "HEAD") &&
           request.from_loopback;
}

void add_cors_headers(http::Response& response) {
    response.headers["Access-Control-Allow-Origin"] = std::string(security::embedded_origin);
    response.headers["Vary"] = "Origin";
}

} // namespace

struct Server::Impl {
    // The listener reaches the libsoup server only through soup_server(), so it stays unbuilt
    // until needed, and it may answer a connection's first head itself.
    Impl(app::Context& context, const Router& table, std::size_t workers)
        : ctx(context), router(table), pool(workers),
          listener(
              [this] { return soup_server(); },
              ConnectionLimits{1024, context.config.idle_timeout, context.config.header_timeout},
              [this](GSocketConnection* connection, std::string_view head) {
                  return answer_health_while_opening(connection, head);
              }) {}

    app::Context& ctx;
    const Router& router;
    WorkerPool pool;
    GObjectPtr<SoupServer> soup; // created with the first connection libsoup gets
    ConnectionListener listener;
    guint relisten_source = 0;
    bool listening_lan = false;
    // The Opening constructor switches this to opening before start() is called.
    Phase phase = Phase::open;
    std::function<http::Response()> opening_health;
    std::string failure;
    // Paused messages, each with a reference of its own, until open_doors or refuse_waiting
    // empties the list.
    std::vector<GObjectPtr<SoupServerMessage>> waiting;
    // Set by when_quiet; request_started reports each new request to it.
    std::unique_ptr<QuietWatch> quiet;

    // The libsoup server, created at its first use: while the service opens, its health
    // probe is answered before libsoup is loaded.
    SoupServer* soup_server() {
        // The handler registered for path null receives every HTTP request, and request-started
        // attaches the intake before the head is read.
        if (soup) return soup.get();
        soup = adopt(static_cast<SoupServer*>(
            g_object_new(soup_server_get_type(), "server-header", "quorvex", nullptr)));
        soup_server_add_handler(
            soup.get(), nullptr,
            [](SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer self) {
                static_cast<Impl*>(self)->handle(message);
            },
            this, nullptr);
        g_signal_connect(soup.get(), "request-started",
                         G_CALLBACK(+[](SoupServer*, SoupServerMessage* message, gpointer self) {
                             static_cast<Impl*>(self)->request_started(message);
                         }),
                         this);
        return soup.get();
    }

    // --- listening -------------------------------------------------------------------

    void listen(bool lan) {
        const auto& host = ctx.config.host;
        // Switching LAN access off never leaves a wildcard listener behind.
        bool wildcard = host == "0.0.0.0" || host == "::";
        std::string where = lan                   ? "all"
                            : host == "localhost" ? host
                            : wildcard            ? "127.0.0.1"
                                                  : host;
        try {
            listener.listen(where, ctx.config.port);
        } catch (const std::runtime_error& error) {
            throw std::runtime_error("cannot listen on " +
                                     (lan ? std::string("all addresses") : where) + " port " +
                                     std::to_string(ctx.config.port) + ": " + error.what());
        }
        // Set only after listen succeeded, so relisten compares with what is really bound.
        listening_lan = lan;
        spdlog::info("listening on {} port {}", lan ? "all addresses" : where, ctx.config.port);
    }

    // Moves the listener once the answer to the toggle request is on its way: dropping a
    // listener in libsoup also closes the connections in progress.
    void schedule_relisten() {
        // A pending move is cancelled and rescheduled, so toggles within the delay end in one
        // relisten.
        if (relisten_source) g_source_remove(relisten_source);
        auto callback = +[](gpointer self) -> gboolean {
            auto* impl = static_cast<Impl*>(self);
            impl->relisten_source = 0;
            // The setting is read when the timer fires, so the latest toggle wins.
            impl->relisten(impl->ctx.api_access.enabled());
            return G_SOURCE_REMOVE;
        };
        relisten_source = g_timeout_add(150, callback, this);
    }

    void relisten(bool lan) {
        // Nothing to do when the listener already matches.
        if (lan == listening_lan) return;
        listener.close();
        if (soup) soup_server_disconnect(soup.get());
        try {
            listen(lan);
        } catch (const std::exception& error) {
            spdlog::error("switching LAN access {} failed: {}", lan ? "on" : "off", error.what());
            // The old setting is reported as the actual one and bound again, so api_access does
            // not claim the new one.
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
        // Checks run in this order: Host, foreign Origin, loopback clients pass, LAN off refuses,
        // paths needing no key pass, then a key must be present and valid.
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
        // Loopback clients never need a key, with LAN access on or off.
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
        // Verifying the key reads the database, so it comes after every other check.
        security::ApiKeyStore keys(*ctx.database);
        if (!keys.verify(*key)) {
            auto response = error_response(401, "Invalid API key");
            response.headers["WWW-Authenticate"] = "Bearer";
            return response;
        }
        return std::nullopt;
    }

    // --- dispatch --------------------------------------------------------------------

    // --- request heads: decided before any body is read --------------------------------

    void request_started(SoupServerMessage* message) {
        if (quiet) quiet->activity();
        auto intake = std::make_unique<Intake>(message);
        // If got-headers does not arrive within header_timeout seconds, the connection is stolen
        // and closed; headers_arrived removes this source.
        intake->header_deadline = g_timeout_add_seconds(
            static_cast<guint>(ctx.config.header_timeout.count()),
            [](gpointer data) -> gboolean {
                auto* late = static_cast<Intake*>(data);
                late->header_deadline = 0;
                // The reference keeps the message, and with it this intake, alive while its
                // connection is stolen and closed.
                auto keep = retain(late->message);
                spdlog::info("closed a connection whose request head did not arrive in time");
                GObjectPtr<GIOStream> stream(soup_server_message_steal_connection(late->message));
                if (stream) g_io_stream_close(stream.get(), nullptr, nullptr);
                return G_SOURCE_REMOVE;
            },
            intake.get());
        // From here the message owns the intake; finalizing the message deletes it, which also
        // removes a pending deadline.
        g_object_set_data_full(G_OBJECT(message), Intake::key, intake.release(),
                               [](gpointer data) { delete static_cast<Intake*>(data); });
        g_signal_connect(message, "got-headers",
                         G_CALLBACK(+[](SoupServerMessage* got, gpointer self) {
                             static_cast<Impl*>(self)->headers_arrived(got);
                         }),
                         this);
        g_signal_connect(message, "got-chunk",
                         G_CALLBACK(+[](SoupServerMessage* got, GBytes* chunk, gpointer self) {
                             static_cast<Impl*>(self)->body_arrived(got, chunk);
                         }),
                         this);
    }

    void headers_arrived(SoupServerMessage* message) {
        auto* intake = Intake::of(message);
        if (!intake) return;
        if (intake->header_deadline) g_source_remove(intake->header_deadline);
        intake->header_deadline = 0;
        // An early handler (the WebSocket guard) has answered already.
        if (soup_server_message_get_status(message) != 0) {
            // Marked screened so handle does not screen it again.
            intake->screened = true;
            intake->destination = Destination::websocket;
            return;
        }
        try {
            // While opening, or after a failed opening, screen_while_opening decides instead.
            if (phase != Phase::open) return screen_while_opening(*intake);
            screen(*intake);
        } catch (const std::exception& error) {
            spdlog::error("checking a request failed: {}", security::redact_text(error.what()));
            refuse_early(*intake, error_response(500, "Internal server error"));
        }
    }

    // Order: head sizes, path, Host/Origin/key refusal, then the destination: preflight,
    // WebSocket, built-in, route, 405, web UI, and 404 last.
    void screen(Intake& intake) {
        intake.screened = true;
        SoupServerMessage* message = intake.message;
        GUri* uri = soup_server_message_get_uri(message);
        const std::string path = g_uri_get_path(uri);
        const char* query = g_uri_get_query(uri);
        // 414 for an over-long path or query, 431 for over-large headers, before anything else is
        // parsed.
        if (auto refusal = check_request_head(path, query ? query : "", header_bytes(message)))
            return refuse_early(intake, std::move(*refusal));
        std::vector<std::string> segments;
        if (!split_path(path, segments))
            return refuse_early(intake, error_response(400, "Invalid path"));
        http::Request request = read_request(message, segments, RequestBody::skip);
        auto origin = security::classify_origin(header(request, "origin"), header(request, "host"));
        intake.embedded_origin = origin == security::OriginKind::embedded;
        if (auto refusal = refuse(request, origin))
            return refuse_early(intake, std::move(*refusal));

        const auto body = announced_body(message);
        // Only an embedded-origin OPTIONS is a preflight; any other OPTIONS goes on to routing.
        if (request.method == "OPTIONS" && intake.embedded_origin)
            return admit(intake, Destination::preflight, http::max_unused_body, body);
        if (is_websocket_path(path))
            return admit(intake, Destination::websocket, http::max_unused_body, body);
        if (is_builtin(request.method, segments))
            return admit(intake, Destination::builtin, http::max_unused_body, body);
        auto match = router.match(request.method, path);
        if (match.route) {
            // A body type or announced length the route does not accept is refused before any body
            // byte arrives.
            if (auto refusal = check_body(*match.route, body))
                return refuse_early(intake, std::move(*refusal));
            intake.route = match.route;
            intake.params = std::move(match.params);
            // Only multipart routes spool to disk; admit still refuses an announced length over
            // this route's limit.
            return admit(intake, Destination::route, http::body_limit(*match.route), body,
                         http::body_kind(*match.route) == http::BodyKind::multipart);
        }
        // The path exists for other methods: 405, with Allow naming them.
        if (match.path_known) {
            auto refusal = error_response(405, "Method " + request.method + " not allowed for " +
                                                   request.path);
            refusal.headers["Allow"] = allow_header(match.allowed_methods);
            return refuse_early(intake, std::move(refusal));
        }
        // An unmatched GET or HEAD outside /api goes to the web UI; any other unmatched request
        // gets 404.
        if (!is_api_path(segments) && (request.method == "GET" || request.method == "HEAD"))
            return admit(intake, Destination::web_ui, http::max_unused_body, body);
        refuse_early(intake, error_response(404, "Not found: " + request.path));
    }

    // --- opening: the health probe is answered, everything else waits -----------------

    void screen_while_opening(Intake& intake) {
        SoupServerMessage* message = intake.message;
        if (phase == Phase::failed) {
            intake.screened = true;
            // After a failed opening every request gets the 503 with the stored reason.
            return refuse_early(intake, start_failure());
        }
        GUri* uri = soup_server_message_get_uri(message);
        const std::string path = g_uri_get_path(uri);
        std::vector<std::string> segments;
        // Only GET or HEAD /api/health from loopback is answered while opening, after the same
        // Host, Origin and key checks screen makes.
        if (path == "/api/health" && split_path(path, segments)) {
            http::Request request = read_request(message, segments, RequestBody::skip);
            if (is_health_probe_while_opening(request)) {
                intake.screened = true;
                auto origin =
                    security::classify_origin(header(request, "origin"), header(request, "host"));
                intake.embedded_origin = origin == security::OriginKind::embedded;
                if (auto refusal = refuse(request, origin))
                    return refuse_early(intake, std::move(*refusal));
                return admit(intake, Destination::opening_health, http::max_unused_body,
                             announced_body(message));
            }
        }
        // Every other request is paused with a reference in waiting; the disconnected handler
        // marks gone, so open_doors and refuse_waiting skip it. The intake pointer stays valid as
        // long as the message does.
        intake.waiting = true;
        g_signal_connect(message, "disconnected",
                         G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                             static_cast<Intake*>(data)->gone = true;
                         }),
                         &intake);
        soup_server_message_pause(message);
        waiting.push_back(retain(message));
    }

    // The health probe of a local client, answered from the connection's first head while
    // the service opens: with the checks screen_while_opening() makes, before libsoup is
    // loaded. Anything else (another path, a body, a head libsoup should judge) goes on.
    bool answer_health_while_opening(GSocketConnection* connection, std::string_view head) {
        // Returning false leaves the connection to libsoup as usual.
        if (phase != Phase::opening) return false;
        const auto started = Clock::now();
        auto parsed = parse_raw_head(head);
        if (!parsed) return false;
        http::Request& request = parsed->request;
        // A body is libsoup's to read.
        if (request.path != "/api/health" || request.headers.contains("content-length") ||
            request.headers.contains("transfer-encoding"))
            return false;
        // No libsoup message exists yet, so the address is read from the socket.
        request.client_address = remote_host(connection);
        request.from_loopback = security::is_loopback_address(request.client_address);
        if (!is_health_probe_while_opening(request)) return false;
        auto origin = security::classify_origin(header(request, "origin"), header(request, "host"));
        auto refusal = refuse(request, origin);
        // A refusal goes out in place of the health answer, with CORS headers for the embedded
        // origin either way; HEAD gets the head only, and the connection is closed after this one
        // answer.
        auto response = refusal ? std::move(*refusal) : opening_health();
        if (origin == security::OriginKind::embedded) add_cors_headers(response);
        answer_and_close(G_IO_STREAM(connection), response, request.method != "HEAD");
        log_access(request.method, request.path, parsed->raw_query, response.status,
                   Clock::now() - started);
        return true;
    }

    http::Response start_failure() const {
        return error_response(503, "The service could not start: " + failure);
    }

    // Order matters: phase becomes open first so headers_arrived runs screen, and the server and
    // WebSocket handlers exist before held WebSocket requests are guarded.
    void open_doors() {
        phase = Phase::open;
        soup_server();
        register_websockets();
        listener.keep_connections_alive();
        // The list is taken whole and cleared; each held reference is dropped at the end of its
        // iteration.
        for (auto& held : std::exchange(waiting, {})) {
            SoupServerMessage* message = held.get();
            auto* intake = Intake::of(message);
            if (!intake || intake->gone) continue;
            intake->waiting = false;
            // What libsoup would have run on the head, had the routes been there.
            if (is_websocket_path(g_uri_get_path(soup_server_message_get_uri(message))))
                guard_websocket(message);
            headers_arrived(message);
            // A message answered during screening is not unpaused: answer_and_close has taken its
            // connection.
            if (!intake->answered) soup_server_message_unpause(message);
        }
    }

    void refuse_waiting(const std::string& reason) {
        phase = Phase::failed;
        failure = reason;
        for (auto& held : std::exchange(waiting, {})) {
            auto* intake = Intake::of(held.get());
            // Held requests get the 503 at once; later ones get it from screen_while_opening,
            // since phase is now failed.
            if (intake && !intake->gone) answer_now(*intake, start_failure());
        }
    }

    // Lets the body come in, up to `limit` bytes (checked again as it arrives, for bodies
    // sent without a length).
    void admit(Intake& intake, Destination destination, std::size_t limit,
               const BodyAnnouncement& body, bool spool = false) {
        // An announced length over the limit is refused before admission.
        if (body.length && *body.length > limit) return refuse_early(intake, body_too_large(limit));
        intake.destination = destination;
        intake.limit = limit;
        // Accumulation is off so libsoup keeps no copy; body_arrived collects the chunks into
        // intake.body or the spool file instead.
        soup_message_body_set_accumulate(soup_server_message_get_request_body(intake.message),
                                         FALSE);
        // A spool file is made only when a body follows.
        if (spool && body.present) intake.file = std::make_shared<SpooledBody>(upload_dir());
    }

    std::filesystem::path upload_dir() const { return ctx.config.data_dir / "uploads"; }

    // A refusal before the body. A small body is read and dropped, and the answer goes the
    // usual way (the connection stays usable); a large one is not waited for: answered at
    // once, and the connection closed.
    void refuse_early(Intake& intake, http::Response response) {
        intake.destination = Destination::refused;
        const auto body = announced_body(intake.message);
        // Kept for handle when there is no body or the announced length is at most
        // max_unused_body; a body with no length, such as chunked, is answered at once.
        if (!body.present || (body.length && *body.length <= http::max_unused_body)) {
            intake.refusal = std::move(response);
            // The cap drops to max_unused_body, so body_arrived answers 413 should more arrive
            // than announced.
            intake.limit = http::max_unused_body;
            soup_message_body_set_accumulate(soup_server_message_get_request_body(intake.message),
                                             FALSE);
            return;
        }
        answer_now(intake, std::move(response));
    }

    void answer_now(Intake& intake, http::Response response) {
        // answered stops body_arrived and the open_doors unpause; method, path and query are
        // copied for the log line before answer_and_close sends and closes.
        if (intake.embedded_origin) add_cors_headers(response);
        intake.answered = true;
        GUri* uri = soup_server_message_get_uri(intake.message);
        std::string method = soup_server_message_get_method(intake.message);
        std::string path = uri ? g_uri_get_path(uri) : "";
        std::string query = uri && g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
        const auto started = intake.started;
        int status = answer_and_close(intake.message, response);
        log_access(method, path, query, status, Clock::now() - started);
    }

    void body_arrived(SoupServerMessage* message, GBytes* chunk) {
        auto* intake = Intake::of(message);
        // Chunks after an early answer are ignored.
        if (!intake || intake->answered) return;
        gsize size = 0;
        auto data = static_cast<const char*>(g_bytes_get_data(chunk, &size));
        intake->received += size;
        // Checked on the running total, so a body with no length is stopped mid-way: with a limit
        // of 1000, chunks of 600 and 600 make 1200 and a 413 on the second.
        if (intake->received > intake->limit)
            return answer_now(*intake, body_too_large(intake->limit));
        if (intake->file) {
            // A failed spool write answers 507; the chunk is not kept in memory either.
            if (!intake->file->append(std::string_view(data, size)))
                answer_now(*intake,
                           error_response(507, "There is no room on the disk for the upload"));
            return;
        }
        intake->body.append(data, size);
    }

    bool is_websocket_path(std::string_view path) const {
        // Matches the prefix itself or anything below it at "/": "/ws/logs" matches "/ws/logs/7"
        // but not "/ws/logsx".
        for (const auto& route : router.websocket_routes())
            if (path == route.prefix || path.starts_with(route.prefix + "/")) return true;
        return false;
    }

    static bool is_builtin(const std::string& method, const std::vector<std::string>& segments) {
        if (segments.empty() || (method != "GET" && method != "HEAD")) return false;
        // Exactly /openapi.json, or /docs and anything under it, for GET and HEAD only.
        return (segments.size() == 1 && segments[0] == "openapi.json") || segments[0] == "docs";
    }

    // --- dispatch --------------------------------------------------------------------

    void handle(SoupServerMessage* message) {
        auto* intake = Intake::of(message);
        if (!intake) {
            // Every HTTP/1 request passes request-started; nothing else reaches us.
            write_response(message, error_response(500, "Internal server error"), std::nullopt);
            return;
        }
        // A message not yet screened, as when got-headers did not run screening, is screened here.
        if (!intake->screened) screen(*intake);
        auto exchange = std::make_shared<Exchange>();
        exchange->message = retain(message);
        exchange->method = soup_server_message_get_method(message);
        GUri* uri = soup_server_message_get_uri(message);
        exchange->path = g_uri_get_path(uri);
        exchange->raw_query = g_uri_get_query(uri) ? g_uri_get_query(uri) : "";
        exchange->started = intake->started;
        exchange->embedded_origin = intake->embedded_origin;
        // A refusal stored by refuse_early is sent now; a refused destination with nothing stored
        // gets a 400.
        if (intake->refusal || intake->destination == Destination::refused) {
            finish(exchange, intake->refusal ? std::move(*intake->refusal)
                                             : error_response(400, "Bad request"));
            return;
        }

        std::vector<std::string> segments;
        split_path(exchange->path, segments);
        http::Request request = read_request(message, segments, RequestBody::skip);
        // The body collected by body_arrived is moved in; a spooled upload goes along as
        // body_file.
        request.body = std::move(intake->body);
        if (intake->file) request.body_file = intake->file;
        exchange->range = header(request, "range");
        try {
            switch (intake->destination) {
            case Destination::preflight:
                return finish(exchange, preflight());
            case Destination::opening_health:
                return finish(exchange, opening_health());
            case Destination::builtin:
                return finish(exchange, serve_builtin(segments));
            case Destination::route:
                request.params = std::move(intake->params);
                return dispatch(exchange, *intake->route, std::move(request));
            case Destination::web_ui:
                return finish(exchange, serve_web_ui(ctx.config.frontend_dir, segments));
            default:
                return finish(exchange, error_response(404, "Not found: " + request.path));
            }
        } catch (const http::HttpError& error) {
            finish(exchange, error_response(error.status(), error.what()));
        } catch (const std::exception& error) {
            spdlog::error("{} {} failed: {}", request.method, exchange->path,
                          security::redact_text(error.what()));
            finish(exchange, error_response(500, "Internal server error"));
        }
    }

    http::Response serve_builtin(const std::vector<std::string>& segments) {
        // is_builtin admitted only "openapi.json" or "docs" as first segment; for docs the
        // remaining segments name the Swagger file.
        if (segments[0] == "openapi.json")
            return http::Response::json(openapi_document(router, app::service_version));
        return serve_swagger_docs(ctx.config.swagger_ui_dir,
                                  std::vector<std::string>(segments.begin() + 1, segments.end()));
    }

    // Allow-Origin and Vary are added by finish for the embedded origin; Max-Age lets the browser
    // reuse the answer for 600 seconds.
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
        // Main-loop routes run inline; others pause the message and run on the worker pool.
        if (route.execution == http::Execution::main_loop) {
            finish(exchange, run_handler(route, request));
            return;
        }
        // Paused so libsoup does not finish the message while the worker runs; finish unpauses it.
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
        // If the source is destroyed without running, the destroy notify still frees the
        // completion and its exchange.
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
        // Signal handlers go first, so no later signal writes to this Exchange.
        exchange->unwatch_client();
        // A client gone while the worker ran gets nothing written; the log records 499.
        if (exchange->gone) {
            log_access(exchange->method, exchange->path, exchange->raw_query, 499,
                       Clock::now() - exchange->started);
            return;
        }
        if (exchange->embedded_origin) add_cors_headers(response);
        if (response.stream) return begin_stream(exchange, std::move(response));
        int status = write_response(exchange->message.get(), std::move(response), exchange->range);
        // Only worker-pool requests were paused.
        if (exchange->paused) soup_server_message_unpause(exchange->message.get());
        log_access(exchange->method, exchange->path, exchange->raw_query, status,
                   Clock::now() - exchange->started);
    }

    // The head goes out now; the body follows as the route's producer writes it.
    void begin_stream(const std::shared_ptr<Exchange>& exchange, http::Response response) {
        auto start = std::move(response.stream);
        // A null writer means the head could not be sent, logged as 499; the status is logged when
        // the head goes out, before the body.
        auto writer = StreamedResponse::begin(exchange->message.get(), response);
        log_access(exchange->method, exchange->path, exchange->raw_query,
                   writer ? response.status : 499, Clock::now() - exchange->started);
        // HEAD gets the head only, so its producer never runs.
        if (!writer || exchange->method == "HEAD") return;
        try {
            start(writer);
        } catch (const std::exception& error) {
            spdlog::error("{} {}: the stream failed to start: {}", exchange->method, exchange->path,
                          security::redact_text(error.what()));
            // A producer that throws aborts the stream.
            writer->abort();
        }
    }

    // --- WebSockets ------------------------------------------------------------------

    // A refused upgrade ends its connection: WebSocket clients wait for the server to close
    // it before they report the refusal.
    static void refuse_upgrade(SoupServerMessage* message, http::Response refusal) {
        refusal.headers["Connection"] = "close";
        write_response(message, std::move(refusal), std::nullopt);
    }

    // Runs the same checks as for HTTP before libsoup accepts the upgrade.
    void guard_websocket(SoupServerMessage* message) {
        // Writing a refusal gives the message a status, which headers_arrived takes as an early
        // answer.
        std::vector<std::string> segments;
        GUri* uri = soup_server_message_get_uri(message);
        if (!split_path(g_uri_get_path(uri), segments))
            return refuse_upgrade(message, error_response(400, "Invalid path"));
        http::Request request = read_request(message, segments, RequestBody::skip);
        auto origin = security::classify_origin(header(request, "origin"), header(request, "host"));
        if (auto refusal = refuse(request, origin)) return refuse_upgrade(message, *refusal);
        auto version = header(request, "sec-websocket-version");
        // A missing version header is not refused here.
        if (version && *version != websocket::kVersion) {
            auto refusal = error_response(426, "Only WebSocket version 13 is spoken here");
            refusal.headers["Sec-WebSocket-Version"] = std::string(websocket::kVersion);
            refuse_upgrade(message, std::move(refusal));
        }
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
                spdlog::error("WebSocket {} failed: {}", request.path,
                              security::redact_text(error.what()));
                // A handler that throws closes the stream with code 1011.
                stream->close(1011, "");
            }
        };
        std::string refusal;
        // A failed upgrade answers 400 with the reason given, and closes the connection.
        if (!accept_websocket_upgrade(message, on_open, refusal))
            refuse_upgrade(message, error_response(400, refusal));
    }

    void register_websockets() {
        for (const auto& route : router.websocket_routes()) {
            // Every prefix gets the guard as an early handler, so the checks run before libsoup
            // accepts; stream routes then get a plain handler that upgrades itself, the others
            // libsoup's WebSocket handler.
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
                    // Idle WebSocket connections are kept open rather than dropped by the idle
                    // timeout.
                    keep_open_while_idle(soup_websocket_connection_get_io_stream(connection));
                    try {
                        ws_route->on_open(connection, request);
                    } catch (const std::exception& error) {
                        spdlog::error("WebSocket {} failed: {}", request.path,
                                      security::redact_text(error.what()));
                        // A handler that throws closes the connection with a server-error code.
                        soup_websocket_connection_close(connection,
                                                        SOUP_WEBSOCKET_CLOSE_SERVER_ERROR, nullptr);
                    }
                },
                const_cast<WebSocketRoute*>(&route), nullptr);
        }
    }
};

Server::Server(app::Context& ctx, const Router& router, std::size_t worker_threads)
    : Server(ctx, router, Opening{}, worker_threads) {
    // No opening phase: open_doors builds the server and WebSocket handlers before start().
    m_impl->open_doors();
}

Server::Server(app::Context& ctx, const Router& router, Opening opening, std::size_t worker_threads)
    : m_impl(std::make_unique<Impl>(ctx, router, worker_threads)) {
    // Begins opening; each LAN toggle from api_access schedules a relisten.
    m_impl->phase = Phase::opening;
    m_impl->opening_health = std::move(opening.health);
    ctx.api_access.set_listener_control([impl = m_impl.get()](bool) { impl->schedule_relisten(); });
}

Server::~Server() {
    // The callback is cleared first so no toggle can schedule a relisten on a freed Impl.
    m_impl->ctx.api_access.set_listener_control(nullptr);
    if (m_impl->relisten_source) g_source_remove(m_impl->relisten_source);
    m_impl->listener.close();
    if (m_impl->soup) soup_server_disconnect(m_impl->soup.get());
}

void Server::start() {
    // Binds according to the current LAN setting.
    m_impl->listen(m_impl->ctx.api_access.enabled());
    // While opening, only health probes are answered, on connections closed after them.
    if (m_impl->phase == Phase::open) m_impl->listener.keep_connections_alive();
}

void Server::opened() {
    m_impl->open_doors();
}

void Server::failed_to_open(const std::string& reason) {
    m_impl->refuse_waiting(reason);
}

void Server::when_quiet(std::chrono::milliseconds quiet_for,
                        std::chrono::milliseconds least_interval, std::function<void()> on_quiet) {
    // Replaces any earlier watch; request_started reports activity to it.
    m_impl->quiet = std::make_unique<QuietWatch>(quiet_for, least_interval, std::move(on_quiet));
}

} // namespace qx::server
