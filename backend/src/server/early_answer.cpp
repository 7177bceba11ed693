/*
 * Answers a request outside libsoup, then closes the connection gently: the response is written by
 * hand, our sending side is shut, and incoming bytes are read and dropped until the client stops
 * or a five-second deadline cancels the reads. LingeringClose owns the stream through each async
 * step by passing itself as callback data; whichever callback does not continue destroys it, which
 * removes the timer and closes the stream.
 */
#include "server/early_answer.h"

#include <array>
#include <memory>

#include "server/connection_listener.h"
#include "server/gobject_ptr.h"
#include "server/hand_written_head.h"

namespace qx::server {
namespace {

// Longest we keep reading (and dropping) a refused upload so the client sees the answer.
constexpr guint kDrainSeconds = 5;

// Content-Length always carries the real body length, even when with_body is false, so a bodiless
// answer still states the size.
std::string raw_answer(const http::Response& response, bool with_body) {
    return hand_written_head(response,
                             "Content-Length: " + std::to_string(response.body.size()) + "\r\n") +
           (with_body ? response.body : "");
}

// Owns the stolen connection until it is closed; every async step hands it on.
struct LingeringClose {
    GObjectPtr<GIOStream> stream;
    std::string answer;
    std::array<char, 16 * 1024> sink{};
    GObjectPtr<GCancellable> cancel = adopt(g_cancellable_new());
    guint deadline = 0;

    ~LingeringClose() {
        if (deadline) g_source_remove(deadline);
        g_io_stream_close(stream.get(), nullptr, nullptr);
    }

    static void start(std::unique_ptr<LingeringClose> self) {
        auto* raw = self.get();
        raw->deadline = g_timeout_add_seconds(
            kDrainSeconds,
            [](gpointer data) -> gboolean {
                auto* me = static_cast<LingeringClose*>(data);
                me->deadline = 0;
                // Cancelling ends a pending write or read, whose callback then drops the object.
                g_cancellable_cancel(me->cancel.get());
                return G_SOURCE_REMOVE;
            },
            raw);
        g_output_stream_write_all_async(
            g_io_stream_get_output_stream(raw->stream.get()), raw->answer.data(),
            raw->answer.size(), G_PRIORITY_DEFAULT, raw->cancel.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Retaking ownership first means any early return frees the object and closes the
                // stream.
                std::unique_ptr<LingeringClose> me(static_cast<LingeringClose*>(data));
                if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, nullptr,
                                                      nullptr))
                    return;
                // End of our side: the client sees the whole answer, then stops sending.
                if (GSocket* socket = socket_of(me->stream.get()))
                    g_socket_shutdown(socket, FALSE, TRUE, nullptr);
                drain(std::move(me));
            },
            self.release());
    }

    static void drain(std::unique_ptr<LingeringClose> self) {
        auto* raw = self.get();
        g_input_stream_read_async(
            g_io_stream_get_input_stream(raw->stream.get()), raw->sink.data(), raw->sink.size(),
            G_PRIORITY_DEFAULT, raw->cancel.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<LingeringClose> me(static_cast<LingeringClose*>(data));
                // Zero (the client finished) or an error ends the drain, and the destructor closes
                // the stream.
                if (g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr) > 0)
                    drain(std::move(me));
            },
            self.release());
    }
};

} // namespace

int answer_and_close(SoupServerMessage* message, const http::Response& response) {
    // Keeps the message alive across the steal; when no connection comes back nothing is sent, but
    // the status is still returned.
    auto keep = retain(message);
    GObjectPtr<GIOStream> stream(soup_server_message_steal_connection(message));
    if (stream) answer_and_close(stream.get(), response);
    return response.status;
}

void answer_and_close(GIOStream* stream, const http::Response& response, bool with_body) {
    auto closing = std::make_unique<LingeringClose>();
    closing->stream = retain(stream);
    closing->answer = raw_answer(response, with_body);
    LingeringClose::start(std::move(closing));
}

} // namespace qx::server
