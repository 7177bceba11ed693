// A tiny HTTP server on loopback for the content-update tests: serves byte strings by
// path from its own thread and main loop, so it answers while the test blocks.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace qx::testing {

// The test thread calls put, remove, get and url, while run and answer execute on the server's own
// thread; m_mutex guards m_files between the two.
class StaticServer {
public:
    StaticServer() {
        // ready lives on the constructor's stack and the thread captures it by reference, so the
        // constructor waits on its future before it can return.
        std::promise<void> ready;
        m_thread = std::thread([this, &ready] { run(ready); });
        ready.get_future().get();
        // A port still at 0 means listening failed; run then skips its loop and returns, so the
        // join cannot block.
        if (m_port == 0) {
            m_thread.join();
            throw std::runtime_error("the static server could not listen");
        }
    }
    ~StaticServer() {
        // The quit is queued on the server thread's context, and the loop ends there; join then
        // waits for run to release the server and context.
        g_main_context_invoke(
            m_context,
            +[](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            m_loop);
        m_thread.join();
    }
    StaticServer(const StaticServer&) = delete;
    StaticServer& operator=(const StaticServer&) = delete;

    void put(const std::string& path, std::string body) {
        std::lock_guard lock(m_mutex);
        m_files[path] = std::move(body);
    }
    void remove(const std::string& path) {
        std::lock_guard lock(m_mutex);
        m_files.erase(path);
    }
    // Returns an empty string for a path that was never put.
    std::string get(const std::string& path) {
        std::lock_guard lock(m_mutex);
        return m_files[path];
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }

private:
    void run(std::promise<void>& ready) {
        m_context = g_main_context_new();
        // Making the new context thread-default before creating the server attaches the server's
        // sources to this loop rather than the global default one.
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        SoupServer* server = soup_server_new(nullptr, nullptr);
        soup_server_add_handler(
            server, nullptr,
            +[](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                gpointer self) { static_cast<StaticServer*>(self)->answer(message, path); },
            this, nullptr);
        // Port 0 asks for any free loopback port, and the port actually chosen is read back from
        // the first URI the server reports.
        if (soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) {
            GSList* uris = soup_server_get_uris(server);
            m_port = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
            g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        }
        // m_port is written before the promise is fulfilled, so the constructor's check sees the
        // final value.
        ready.set_value();
        if (m_port) g_main_loop_run(m_loop);
        soup_server_disconnect(server);
        g_object_unref(server);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    void answer(SoupServerMessage* message, const char* path) {
        std::lock_guard lock(m_mutex);
        // Paths are matched exactly; anything not put gets a 404 with no body.
        auto found = m_files.find(path);
        if (found == m_files.end()) {
            soup_server_message_set_status(message, 404, nullptr);
            return;
        }
        soup_server_message_set_status(message, 200, nullptr);
        // SOUP_MEMORY_COPY copies the body, so a later put or remove cannot alter a response
        // already handed to libsoup.
        soup_server_message_set_response(message, "application/octet-stream", SOUP_MEMORY_COPY,
                                         found->second.data(), found->second.size());
    }

    std::thread m_thread;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::uint16_t m_port = 0;
    std::mutex m_mutex;
    std::map<std::string, std::string> m_files;
};

} // namespace qx::testing
