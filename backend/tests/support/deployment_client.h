// Helpers for tests that deploy through a running quorvex: start a step, follow its log
// stream to the end, and look things up in the messages.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/service_process.h"

namespace qx::testing {

// POST /api/deployments/start; the whole answer (status and body).
HttpResponse start_deployment(const ServiceProcess& service, const nlohmann::json& body);

// Starts and returns the deployment id (fails the test when refused).
std::string start_step(const ServiceProcess& service, const std::string& solution_id,
                       const std::string& step_id, const nlohmann::json& connection = nullptr,
                       const nlohmann::json& options = nlohmann::json::object());

// Every message of the deployment's stream until the server closes it.
std::vector<nlohmann::json> follow(const ServiceProcess& service, const std::string& id,
                                   std::chrono::seconds timeout = std::chrono::seconds(60));

// The `status` of the final `deployment_completed` message, or "" when there is none.
std::string final_status(const std::vector<nlohmann::json>& messages);
// Messages of one type.
std::vector<nlohmann::json> of_type(const std::vector<nlohmann::json>& messages,
                                    const std::string& type);
// The log lines (messages of type `log`), each as "level: message".
std::vector<std::string> log_lines(const std::vector<nlohmann::json>& messages);
bool any_line_contains(const std::vector<nlohmann::json>& messages, const std::string& text);

// The record of one deployment from GET /api/deployments.
nlohmann::json deployment_record(const ServiceProcess& service, const std::string& id,
                                 const std::string& lang = "en");

} // namespace qx::testing
