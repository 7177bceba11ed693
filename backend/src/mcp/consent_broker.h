// Tool calls that deploy, remove, delete or change settings wait here until the user
// answers in the app. The page lists the pending requests and answers each with Allow or
// Deny; a request nobody answers in time is refused. Waiting holds no thread: the
// decision is handed to a callback (on the answering request's thread, or the broker's
// timer thread when time runs out).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace qx::mcp {

enum class Decision { allowed, denied, timed_out };

struct ConsentRequest {
    std::string client; // the assistant's name, as it introduced itself
    std::string tool;
    std::string action; // what the call does, in a few words ("Start a deployment")
    std::string target; // what it acts on ("smart_dashboard, preset local")
};

class ConsentBroker {
public:
    using Clock = std::chrono::steady_clock;
    using OnDecision = std::function<void(Decision)>;

    explicit ConsentBroker(std::chrono::milliseconds timeout = std::chrono::minutes(2));
    ~ConsentBroker();
    ConsentBroker(const ConsentBroker&) = delete;
    ConsentBroker& operator=(const ConsentBroker&) = delete;

    // Holds the request until it is answered, times out or is cancelled; returns its id.
    std::string ask(ConsentRequest request, OnDecision on_decision);
    // The user's answer; false when the request is no longer pending.
    bool answer(const std::string& id, bool allow);
    // The caller went away: the request is dropped without asking further.
    void cancel(const std::string& id);

    // Pending requests, oldest first: id, client, tool, action, target, expires_in (s).
    nlohmann::json pending();

private:
    struct Pending {
        ConsentRequest request;
        OnDecision on_decision;
        Clock::time_point created;
        Clock::time_point deadline;
    };
    bool decide(const std::string& id, Decision decision);
    void expire_loop(std::stop_token stop);

    const std::chrono::milliseconds m_timeout;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::map<std::string, Pending> m_pending;
    std::uint64_t m_changes = 0; // new requests, to wake the timer for their deadline
    std::jthread m_timer;        // last: stops before the members above go
};

} // namespace qx::mcp
