/*
 * Reads a new connection's first request head itself, chunk by chunk, until a blank line ends it,
 * the stream ends or it reaches max_first_head_bytes. A HeadPeek held by a unique_ptr carries the
 * connection, the buffered head and a cancellable through every step. read_more reads, nonblocking
 * first and asynchronously otherwise; received appends the bytes and decides what happens next; a
 * timer armed at the first byte cancels a stalled read. A head that fits goes to the caller's
 * callback, and rejoin_head then puts the consumed bytes back in front of the socket's input.
 */
#include "server/head_peek.h"

#include <spdlog/spdlog.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "server/early_answer.h"
#include "server/gobject_ptr.h"
#include "server/prefixed_input_stream.h"
#include "server/request_limits.h"
#include "server/response_writer.h"

namespace qx::server {
namespace {

// 414 when the target alone is too long, else 431; the detail names the limit passed.
http::Response refusal(std::string_view head) {
    // The request line runs to the first '\n', and everything after it counts as header bytes. For
    // example, "GET /a?b=1 HTTP/1.1\r\n..." gives the target "/a?b=1", the path "/a" and the query
    // "b=1".
    auto line = head.substr(0, head.find('\n'));
    auto header_bytes = head.size() - line.size();
    auto space = line.find(' ');
    // A line without a space is taken whole as the target.
    auto target = space == std::string_view::npos ? line : line.substr(space + 1);
    target = target.substr(0, target.find(' '));
    auto question = target.find('?');
    auto path = target.substr(0, question);
    auto query =
        question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
    // check_request_head answers when the path, the query or the headers alone pass a limit. When
    // none does, the head as a whole is too large and the answer is 431.
    if (auto answer = check_request_head(path, query, header_bytes)) return *answer;
    return error_response(431, "The request head is larger than " +
                                   std::to_string(max_first_head_bytes / 1024) + " KiB");
}

bool head_complete(std::string_view text, std::size_t from) {
    // The search starts 3 bytes before the new data, so a "\r\n\r\n" split across two reads is
    // still found without rescanning the whole head; for example, from=10 searches from 7.
    from = from > 3 ? from - 3 : 0;
    // A bare "\n\n" also counts as the end of the head.
    return text.find("\r\n\r\n", from) != std::string_view::npos ||
           text.find("\n\n", from) != std::string_view::npos;
}

// Owns the connection while its head is read; every async step hands it on.
struct HeadPeek {
    GObjectPtr<GSocketConnection> connection;
    std::chrono::seconds head_timeout;
    std::function<void(GSocketConnection*, std::string)> on_head;
    std::string head;
    // No single read fills more than this buffer, and read_more shrinks the read further so head
    // never grows past max_first_head_bytes.
    std::array<char, 8 * 1024> chunk{};
    GObjectPtr<GCancellable> cancel = adopt(g_cancellable_new());
    // Id of the timeout source, or 0 when none is armed. The destructor removes it, so the timer
    // callback never runs on a freed HeadPeek.
    guint deadline = 0;

    ~HeadPeek() {
        if (deadline) g_source_remove(deadline);
    }

    static void read_more(std::unique_ptr<HeadPeek> self) {
        auto* raw = self.get();
        // received refuses a head as soon as it reaches the limit, so by the time read_more is
        // called, room is always at least 1.
        auto room = std::min(raw->chunk.size(), max_first_head_bytes - raw->head.size());
        // Usually the head is there already: taken at once, it spares a turn of the main
        // loop before the request can be handled.
        auto* input = g_io_stream_get_input_stream(G_IO_STREAM(raw->connection.get()));
        if (G_IS_POLLABLE_INPUT_STREAM(input)) {
            GError* raw_error = nullptr;
            gssize n = g_pollable_input_stream_read_nonblocking(
                G_POLLABLE_INPUT_STREAM(input), raw->chunk.data(), room, nullptr, &raw_error);
            GErrorPtr error(raw_error);
            if (n > 0) return raw->received(std::move(self), n);
            // End of stream (0) or any error other than WOULD_BLOCK goes straight to received; an
            // error is passed on as -1. A null error also lands here, because it matches nothing.
            if (!g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK))
                return raw->received(std::move(self), n < 0 ? -1 : 0);
        }
        // Ownership goes to the callback through release(). The callback rebuilds the unique_ptr,
        // so the HeadPeek lives exactly as long as the pending read.
        g_input_stream_read_async(
            g_io_stream_get_input_stream(G_IO_STREAM(raw->connection.get())), raw->chunk.data(),
            room, G_PRIORITY_DEFAULT, raw->cancel.get(),
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<HeadPeek> me(static_cast<HeadPeek*>(data));
                // A read cancelled by the deadline returns -1 here, which received treats as a
                // failure and closes the connection.
                gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, nullptr);
                me->received(std::move(me), n);
            },
            self.release());
    }

    void received(std::unique_ptr<HeadPeek> self, gssize n) {
        // On a failure, or an end of stream before any byte, the connection is closed without an
        // answer. The cancellable only tells the log which of the two happened.
        if (n < 0 || (n == 0 && head.empty())) {
            if (g_cancellable_is_cancelled(cancel.get()))
                spdlog::info("closed a connection whose request head did not arrive in time");
            g_io_stream_close(G_IO_STREAM(connection.get()), nullptr, nullptr);
            return;
        }
        // The deadline counts from the first byte, not from accept.
        if (head.empty()) start_deadline();
        auto before = head.size();
        head.append(chunk.data(), static_cast<std::size_t>(n));
        // A stream that ends after some bytes hands its partial head on unchanged.
        if (n == 0 || head_complete(head, before)) return pass_on();
        if (head.size() >= max_first_head_bytes) {
            auto answer = refusal(head);
            spdlog::info("refused a request head over {} bytes with {}", head.size(),
                         answer.status);
            // answer_and_close takes a reference of its own; this HeadPeek is destroyed when self
            // goes out of scope on return.
            answer_and_close(G_IO_STREAM(connection.get()), answer);
            return;
        }
        read_more(std::move(self));
    }

    // The timer gets a raw this, which stays valid because the destructor removes the source.
    // Cancelling makes the pending async read fail, and that failure destroys the HeadPeek through
    // received.
    void start_deadline() {
        deadline = g_timeout_add_seconds(
            static_cast<guint>(head_timeout.count()),
            [](gpointer data) -> gboolean {
                auto* me = static_cast<HeadPeek*>(data);
                // Zeroed first, because returning G_SOURCE_REMOVE drops the source and the
                // destructor must not remove it again.
                me->deadline = 0;
                g_cancellable_cancel(me->cancel.get());
                return G_SOURCE_REMOVE;
            },
            this);
    }

    // The HeadPeek, and its reference to the connection, is destroyed right after on_head returns,
    // so on_head must retain the connection to keep it.
    void pass_on() { on_head(connection.get(), std::move(head)); }
};

} // namespace

void peek_request_head(GSocketConnection* connection, std::chrono::seconds head_timeout,
                       std::function<void(GSocketConnection*, std::string head)> on_head) {
    auto peek = std::make_unique<HeadPeek>();
    peek->connection = retain(connection);
    peek->head_timeout = head_timeout;
    peek->on_head = std::move(on_head);
    HeadPeek::read_more(std::move(peek));
}

GObjectPtr<GIOStream> rejoin_head(GSocketConnection* connection, std::string head) {
    auto* stream = G_IO_STREAM(connection);
    // The prefixed stream yields head first and then the socket's remaining bytes. It is paired
    // with the original output stream and wrapped as a TCP connection over the same socket.
    auto input =
        adopt(prefixed_input_stream_new(g_io_stream_get_input_stream(stream), std::move(head)));
    auto joined = adopt(g_simple_io_stream_new(input.get(), g_io_stream_get_output_stream(stream)));
    auto wrapped = adopt(
        g_tcp_wrapper_connection_new(joined.get(), g_socket_connection_get_socket(connection)));
    // Disposing the connection closes its socket: it lives as long as its wrapper.
    g_object_set_data_full(G_OBJECT(wrapped.get()), "qx-accepted-connection",
                           g_object_ref(connection), g_object_unref);
    return GObjectPtr<GIOStream>(G_IO_STREAM(wrapped.release()));
}

} // namespace qx::server
