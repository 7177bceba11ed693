// Bodies written as their data arrives: order and completeness from a producer thread, a
// client that leaves, and a client that stops reading (the queue stays bounded and the
// producer learns when it may go on).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "server/in_process_server.h"
#include "server/streamed_response.h"
#include "support/socket_client.h"

namespace {

using namespace std::chrono_literals;
using qx::server::StreamedResponse;
using qx::testing::Client;
using WriteResult = StreamedResponse::WriteResult;

class StreamedResponses : public qx::testing::InProcessServer {
protected:
    // Both routes are added before the fixture's own SetUp runs.
    void SetUp() override {
        // Worker routes answer on a paused message; the stream must start from there too.
        router.add({"GET", "/api/stream/count", "t", "counts from a thread",
                    [this](const qx::http::Request&) {
                        // The writer is handed to a thread that writes 200 chunks and finishes.
                        // The thread is kept in producers so TearDown can join it.
                        return qx::http::Response::streamed("text/plain", [this](auto writer) {
                            producers.emplace_back([writer] {
                                for (int i = 0; i < 200; ++i)
                                    writer->write("chunk-" + std::to_string(i) + ";");
                                writer->finish();
                            });
                        });
                    }});
        // This route runs on the main loop and only stores the writer, counting its close and
        // writable callbacks, so each test drives the stream by hand.
        router.add({"GET", "/api/stream/held", "t", "kept by the test",
                    [this](const qx::http::Request&) {
                        return qx::http::Response::streamed(
                            "application/octet-stream", [this](auto writer) {
                                writer->on_closed([this] { ++closed_calls; });
                                writer->on_writable([this] { ++writable_calls; });
                                held = writer;
                            });
                    },
                    qx::http::Execution::main_loop});
        InProcessServer::SetUp();
    }
    void TearDown() override {
        // Producers are joined first so no thread is still writing when the fixture goes away.
        // Resetting held drops the test's reference to the stream.
        for (auto& producer : producers)
            producer.join();
        held.reset();
    }

    // Runs the main loop until `done` holds (at most 10 s).
    template <typename Condition> bool loop_until(Condition done) {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done() && std::chrono::steady_clock::now() < deadline)
            g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(1ms);
        // Returning the final check lets callers ASSERT on it, so a timeout fails the test instead
        // of hanging.
        return done();
    }

    std::string request(const std::string& path) {
        return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(ctx->config.port) +
               "\r\n\r\n";
    }

    std::vector<std::thread> producers;
    std::shared_ptr<StreamedResponse> held;
    std::atomic<int> closed_calls{0};
    std::atomic<int> writable_calls{0};
};

TEST_F(StreamedResponses, ChunksFromAnotherThreadArriveInOrderAndComplete) {
    auto response = get("/api/stream/count");
    EXPECT_EQ(response.status, 200);
    // The body is sent chunked with the given content type, and all 200 chunks arrive whole and in
    // the order they were written.
    EXPECT_EQ(response.header("transfer-encoding"), "chunked");
    EXPECT_EQ(response.header("content-type"), "text/plain");
    std::string expected;
    for (int i = 0; i < 200; ++i)
        expected += "chunk-" + std::to_string(i) + ";";
    EXPECT_EQ(response.body, expected);
}

TEST_F(StreamedResponses, ClientLeavingEndsTheStreamOnceAndRefusesFurtherWrites) {
    {
        // The client lives only in this block, and leaving the block closes the connection while
        // the stream is still open.
        Client client(ctx->config.port);
        client.send(request("/api/stream/held"));
        ASSERT_TRUE(loop_until([&] { return held != nullptr; }));
        EXPECT_EQ(held->write("first"), WriteResult::queued);
        std::string head = call<std::string>([&] {
            std::string bytes = client.head();
            return bytes + client.receive(10);
        });
        EXPECT_NE(head.find("200 OK"), std::string::npos);
        // "5\r\nfirst" is the chunk header with the length in hex, followed by the data.
        EXPECT_NE(head.find("5\r\nfirst"), std::string::npos);
    }
    // Once the client has gone, the closed callback runs, the stream reports itself closed and a
    // late write is refused with closed.
    ASSERT_TRUE(loop_until([&] { return closed_calls > 0; }));
    EXPECT_FALSE(held->is_open());
    EXPECT_EQ(held->write("late"), WriteResult::closed);
    // Running the loop another 200 ms shows the closed callback is not repeated.
    auto settle = std::chrono::steady_clock::now() + 200ms;
    loop_until([&] { return std::chrono::steady_clock::now() > settle; });
    EXPECT_EQ(closed_calls, 1);
}

TEST_F(StreamedResponses, ASlowClientBoundsTheQueueAndThenLetsTheProducerGoOn) {
    Client client(ctx->config.port, 4096);
    client.send(request("/api/stream/held"));
    ASSERT_TRUE(loop_until([&] { return held != nullptr; }));

    const std::string block(256 * 1024, 'v');
    std::size_t accepted = 0;
    WriteResult result = WriteResult::queued;
    // Up to 400 blocks of 256 KiB are written until one is refused as full. Turning the loop
    // between writes lets data reach the socket, and only accepted blocks are counted.
    for (int i = 0; i < 400 && result == WriteResult::queued; ++i) {
        result = held->write(block);
        if (result == WriteResult::queued) accepted += block.size();
        g_main_context_iteration(nullptr, FALSE);
    }
    ASSERT_EQ(result, WriteResult::full);
    // The queue stays at or under 4 MiB (4 << 20), and no writable callback fires while the client
    // is not reading.
    EXPECT_LE(held->queued_bytes(), 4u << 20);
    EXPECT_EQ(writable_calls, 0);

    // Once the client reads again, the queue drains and the producer is told.
    auto reader = std::async(std::launch::async, [&] {
        std::string all;
        for (auto got = client.receive(64 * 1024); !got.empty(); got = client.receive(64 * 1024))
            all += got;
        return all;
    });
    ASSERT_TRUE(loop_until([&] { return writable_calls > 0; }));
    EXPECT_EQ(held->write("end"), WriteResult::queued);
    held->finish();
    ASSERT_TRUE(loop_until([&] { return closed_calls > 0; }));
    // Every accepted byte went out, then the last chunk and the end of the body.
    std::string all = reader.get();
    std::string body = all.substr(all.find("\r\n\r\n") + 4);
    // The count of 'v' equals the accepted bytes, so the block refused as full sent nothing.
    // "3\r\nend\r\n" and then the "0\r\n\r\n" terminating chunk close the body.
    EXPECT_EQ(static_cast<std::size_t>(std::count(body.begin(), body.end(), 'v')), accepted);
    EXPECT_TRUE(body.ends_with("3\r\nend\r\n0\r\n\r\n"));
}

// A producer on a thread of its own may wait on the socket instead of queueing: a client
// that reads slowly still gets every chunk whole and in order, and one that leaves while
// the producer waits sets it free.
TEST_F(StreamedResponses, WritingThroughWaitsForASlowClientAndStopsWhenItLeaves) {
    Client slow(ctx->config.port, 4096);
    slow.send(request("/api/stream/held"));
    ASSERT_TRUE(loop_until([&] { return held != nullptr; }));
    std::string expected;
    for (char letter = 'a'; letter <= 'f'; ++letter)
        expected += "80000\r\n" + std::string(512 * 1024, letter) + "\r\n";
    // The producer holds its own shared_ptr to the writer and returns false if any write_through
    // is not queued.
    auto producer = std::async(std::launch::async, [writer = held] {
        for (char letter = 'a'; letter <= 'f'; ++letter)
            if (writer->write_through(std::string(512 * 1024, letter)) != WriteResult::queued)
                return false;
        writer->finish();
        return true;
    });
    auto all = call<std::string>([&] {
        std::string bytes;
        for (auto got = slow.receive(16 * 1024); !got.empty(); got = slow.receive(16 * 1024))
            bytes += got;
        return bytes;
    });
    EXPECT_TRUE(producer.get());
    EXPECT_TRUE(all.substr(all.find("\r\n\r\n") + 4) == expected + "0\r\n\r\n");

    held.reset();
    auto leaving = std::make_unique<Client>(ctx->config.port, 4096);
    leaving->send(request("/api/stream/held"));
    ASSERT_TRUE(loop_until([&] { return held != nullptr; }));
    // Each call to write_through here returns queued until something else is returned, and the
    // loop stops at that point.
    auto waiting = std::async(std::launch::async, [writer = held] {
        const std::string block(256 * 1024, 'w');
        auto result = WriteResult::queued;
        while (result == WriteResult::queued)
            result = writer->write_through(block);
        return result;
    });
    auto filled = std::chrono::steady_clock::now() + 200ms;
    loop_until([&] { return std::chrono::steady_clock::now() > filled; });
    // After 200 ms the writer must still be waiting on the unread socket.
    ASSERT_NE(waiting.wait_for(0ms), std::future_status::ready); // held up by the client
    // Destroying the client closes its connection, which must free the waiting writer with closed.
    leaving.reset();
    ASSERT_TRUE(loop_until([&] { return waiting.wait_for(0ms) == std::future_status::ready; }));
    EXPECT_EQ(waiting.get(), WriteResult::closed);
}

} // namespace
