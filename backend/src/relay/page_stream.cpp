/*
 * Joins a PageStream to the server's streamed response and lets a producer thread wait for it,
 * push data through it and end or cut it. response() builds the response, and its start callback
 * hands the writer to attach(). stop() sets the stopped flag, cancels the device reads and wakes
 * any waiter, so every producer call after it returns false or does nothing. The producer calls
 * wait_started() before forward(), then finish() or abort().
 */
#include "relay/page_stream.h"

#include "server/streamed_response.h"

namespace qx::relay {
namespace {

using server::StreamedResponse;

// Stops the stream when the response is dropped before it began (the page left).
struct StartGuard {
    std::shared_ptr<PageStream> stream;
    bool started = false;
    // If the start callback never ran, dropping the last copy of the guard cancels the producer.
    ~StartGuard() {
        if (!started) stream->stop();
    }
};

} // namespace

http::Response PageStream::response(std::string content_type) {
    auto guard = std::make_shared<StartGuard>();
    guard->stream = shared_from_this();
    return http::Response::streamed(std::move(content_type),
                                    [guard](std::shared_ptr<StreamedResponse> writer) {
                                        guard->started = true;
                                        guard->stream->attach(std::move(writer));
                                    });
}

void PageStream::attach(std::shared_ptr<StreamedResponse> writer) {
    // A weak pointer, because m_writer keeps this callback alive and a strong capture would keep
    // the stream alive through its own writer.
    auto weak = weak_from_this();
    writer->on_closed([weak] {
        if (auto self = weak.lock()) self->stop();
    });
    {
        std::lock_guard lock(m_mutex);
        m_writer = std::move(writer);
    }
    m_wake.notify_all();
}

void PageStream::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
    }
    g_cancellable_cancel(m_cancellable.get());
    m_wake.notify_all();
}

bool PageStream::wait_started(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_mutex);
    // wait_for yields false on timeout, and `&& !m_stopped` makes a stop win even when a writer
    // also arrived.
    return m_wake.wait_for(lock, limit, [&] { return m_writer || m_stopped; }) && !m_stopped;
}

bool PageStream::forward(std::string_view data) {
    auto writer = this->writer();
    {
        std::lock_guard lock(m_mutex);
        // A null writer means the response never began, so the data is dropped and the producer
        // told to stop.
        if (m_stopped || !writer) return false;
    }
    // Waits on the socket while the page takes no more: the bytes go out from the
    // producer's buffer, never copied into a queue.
    return writer->write_through(data) == StreamedResponse::WriteResult::queued;
}

std::shared_ptr<StreamedResponse> PageStream::writer() {
    std::lock_guard lock(m_mutex);
    return m_writer;
}

void PageStream::finish() {
    if (auto writer = this->writer()) writer->finish();
}

void PageStream::abort() {
    if (auto writer = this->writer()) writer->abort();
}

} // namespace qx::relay
