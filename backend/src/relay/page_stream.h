// Carries a relay's answer from the thread that reads the device to the page's streamed
// response: the producer waits while the page takes no more (so memory stays bounded)
// and stops as soon as the page has gone. Shared by the relays that stream.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <gio/gio.h>

#include "server/gobject_ptr.h"
#include "server/http.h"

namespace qx::server {
class StreamedResponse;
}

namespace qx::relay {

class PageStream : public std::enable_shared_from_this<PageStream> {
public:
    // A streamed response whose body this stream writes. Dropping the response before it
    // starts (the page left) stops the stream.
    http::Response response(std::string content_type);

    // Producer: waits up to `limit` for the page's response to begin; false when it did
    // not or the page left.
    bool wait_started(std::chrono::milliseconds limit);
    // Producer: sends `data`, waiting while the page takes no more; false once the page is
    // gone.
    bool forward(std::string_view data);
    void finish(); // producer: the body is complete
    void abort();  // producer: the body is cut (the page sees a broken stream)

    // Cancelled when the page goes: pass it to the device reads.
    GCancellable* cancellable() const { return m_cancellable.get(); }
    void stop();

private:
    void attach(std::shared_ptr<server::StreamedResponse> writer); // main loop
    std::shared_ptr<server::StreamedResponse> writer();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::shared_ptr<server::StreamedResponse> m_writer;
    bool m_stopped = false;
    server::GObjectPtr<GCancellable> m_cancellable{g_cancellable_new()};
};

} // namespace qx::relay
