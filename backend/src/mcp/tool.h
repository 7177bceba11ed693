// One tool an assistant can call: its name, what it does, the JSON Schema of its
// arguments, and the code that runs it. Tools that deploy, remove, delete or change
// settings describe themselves for the user's confirmation and run only once allowed.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.h"

namespace qx::ai_bridge {
class SessionQueues;
}

namespace qx::mcp {

// A failure the assistant should read (bad id, nothing to act on, …); its text is the
// tool's error result. Errors of the services below (http::HttpError) are read the same way.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A tool's answer as text (JSON for structured results). Large answers that a cache
// already holds (the catalogue list) come shared, so that their escaped form can be reused.
struct ToolText {
    std::shared_ptr<const std::string> text;
    ToolText(std::string value) : text(std::make_shared<const std::string>(std::move(value))) {}
    ToolText(std::shared_ptr<const std::string> shared) : text(std::move(shared)) {}
};

// What the user is asked to allow.
struct ConsentText {
    std::string action;
    std::string target;
};

struct Tool {
    std::string name;
    std::string title;
    std::string description;
    nlohmann::json input_schema;
    bool read_only = true;
    // Set for calls the user must confirm first; an empty action means this call needs no
    // confirmation (a tool whose risk depends on its arguments).
    std::function<ConsentText(const nlohmann::json& arguments)> consent = nullptr;
    // Returns the result; throws ToolError.
    std::function<ToolText(const nlohmann::json& arguments)> run;
};

// What the tools work with: the same services the REST routes use.
struct Services {
    app::Context& ctx;
    std::shared_ptr<ai_bridge::SessionQueues> sessions;
};

std::vector<Tool> catalogue_tools(Services services);
std::vector<Tool> device_tools(Services services);
std::vector<Tool> deployment_tools(Services services);
std::vector<Tool> ui_tools(Services services);

// A string argument, or `fallback` when it is absent.
std::string text_argument(const nlohmann::json& arguments, const char* name,
                          const std::string& fallback = "");

} // namespace qx::mcp
