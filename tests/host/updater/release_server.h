// A loopback HTTP server for updater tests: answers each path with a fixed status and body,
// on its own thread and main context.
#pragma once

#include <libsoup/soup.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace orvanta::testing {

// The answer map is shared between the test thread, which calls set, and the server thread, which
// reads it in handle; m_mutex guards both, and also m_port during startup.
class ReleaseServer {
public:
    struct Answer {
        unsigned status = 200;
        std::string body;
    };

    // m_thread is declared last, so the mutex, map and other members exist before serve starts;
    // the wait means url is usable as soon as construction returns.
    ReleaseServer() : m_thread([this] { serve(); }) {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, [this] { return m_port != 0; });
    }
    ~ReleaseServer() {
        // The quit is scheduled onto the server's own context so it runs on the loop's thread;
        // join then waits for serve to tear the server down.
        g_main_context_invoke(
            m_context,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        m_thread.join();
    }
    ReleaseServer(const ReleaseServer&) = delete;
    ReleaseServer& operator=(const ReleaseServer&) = delete;

    void set(const std::string& path, Answer answer) {
        std::lock_guard lock(m_mutex);
        m_answers[path] = std::move(answer);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    void serve() {
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        // Listening on port 0 lets the system pick a free loopback port, read back from the first
        // listening URI.
        SoupServer* server = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(server, nullptr, &ReleaseServer::handle, this, nullptr);
        soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
        GSList* uris = soup_server_get_uris(server);
        {
            std::lock_guard lock(m_mutex);
            m_port = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        }
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        m_ready.notify_all();
        g_main_loop_run(m_loop);
        soup_server_disconnect(server);
        g_object_unref(server);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    // A path with no answer gets 404; a 204 answer sends no body, since that status carries none.
    static void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                       gpointer self) {
        auto* server = static_cast<ReleaseServer*>(self);
        std::lock_guard lock(server->m_mutex);
        auto found = server->m_answers.find(path);
        if (found == server->m_answers.end()) {
            soup_server_message_set_status(message, 404, nullptr);
            return;
        }
        soup_server_message_set_status(message, found->second.status, nullptr);
        if (found->second.status != 204)
            soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY,
                                             found->second.body.data(), found->second.body.size());
    }

    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::map<std::string, Answer> m_answers;
    unsigned m_port = 0;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_thread;
};

} // namespace orvanta::testing
