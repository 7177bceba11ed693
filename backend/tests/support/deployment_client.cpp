/*
 * Drives deployments through a running service over HTTP and its log WebSocket, then filters the
 * collected messages. start_step builds the start request and returns the id that follow uses to
 * open /ws/logs/<id>. The message filters work only on what follow returned. Failed expectations
 * are recorded with EXPECT, so each helper still returns ("" or null) and the test goes on.
 */
#include "support/deployment_client.h"

#include <gtest/gtest.h>

#include "support/log_stream_client.h"

namespace qx::testing {

using nlohmann::json;

HttpResponse start_deployment(const ServiceProcess& service, const json& body) {
    return service.send("POST", "/api/deployments/start", body.dump());
}

std::string start_step(const ServiceProcess& service, const std::string& solution_id,
                       const std::string& step_id, const json& connection, const json& options) {
    // One selected step and no preset. The connection map stays empty unless a connection is given
    // for that step.
    json body = {{"solution_id", solution_id},
                 {"preset_id", nullptr},
                 {"selected_devices", {step_id}},
                 {"device_connections", json::object()},
                 {"options", options}};
    if (!connection.is_null()) body["device_connections"][step_id] = connection;
    auto response = start_deployment(service, body);
    EXPECT_EQ(response.status, 200) << response.body;
    if (response.status != 200) return "";
    // Gives "" when the answer lacks deployment_id.
    return response.json().value("deployment_id", "");
}

std::vector<json> follow(const ServiceProcess& service, const std::string& id,
                         std::chrono::seconds timeout) {
    LogStreamClient client(service.port(), "/ws/logs/" + id);
    // 101 is the status of a successful WebSocket upgrade.
    EXPECT_EQ(client.upgrade_status(), 101);
    auto messages = client.read_until_close(timeout);
    EXPECT_TRUE(client.closed()) << "stream of " << id << " still open after " << timeout.count()
                                 << " s";
    return messages;
}

std::string final_status(const std::vector<json>& messages) {
    // Scans from the end, so the last deployment_completed message decides.
    for (auto it = messages.rbegin(); it != messages.rend(); ++it)
        if (it->value("type", "") == "deployment_completed") return it->value("status", "");
    return "";
}

std::vector<json> of_type(const std::vector<json>& messages, const std::string& type) {
    std::vector<json> found;
    for (const auto& message : messages)
        if (message.value("type", "") == type) found.push_back(message);
    return found;
}

std::vector<std::string> log_lines(const std::vector<json>& messages) {
    std::vector<std::string> lines;
    for (const auto& message : of_type(messages, "log"))
        lines.push_back(message.value("level", "") + ": " + message.value("message", ""));
    return lines;
}

bool any_line_contains(const std::vector<json>& messages, const std::string& text) {
    for (const auto& line : log_lines(messages))
        if (line.find(text) != std::string::npos) return true;
    return false;
}

json deployment_record(const ServiceProcess& service, const std::string& id,
                       const std::string& lang) {
    auto response = service.get("/api/deployments?lang=" + lang);
    EXPECT_EQ(response.status, 200) << response.body;
    // Returns null when no record of the list has this id.
    for (const auto& record : response.json())
        if (record.value("id", "") == id) return record;
    return nullptr;
}

} // namespace qx::testing
