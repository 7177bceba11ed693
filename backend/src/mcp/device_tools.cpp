// Tools that look at the devices a deployment could use.
#include "api/devices.h"
#include "devices/serial_ports.h"
#include "mcp/tool.h"
#include "server/schema.h"
#include "solutions/store.h"

namespace qx::mcp {
namespace {

using nlohmann::json;

// A read-only tool with no arguments. Each call lists the serial ports afresh and answers them
// under serial_ports.
Tool list_devices() {
    return {
        "list_devices",
        "List devices",
        "The devices attached to this machine: its serial ports with their USB ids.",
        schema::closed(schema::object({})),
        true,
        nullptr,
        [](const json&) {
            return json{{"serial_ports", devices::ports_json(devices::list_serial_ports())}}.dump();
        }};
}

// A read-only check for one solution. An unknown solution_id throws ToolError. When preset_id is
// absent it reaches the detector as empty text, the same value start_deployment's consent treats
// as no preset.
Tool detect_targets(Services services) {
    auto input = schema::closed(
        schema::object({{"solution_id", schema::text("The solution's id")},
                        {"preset_id", schema::text("Only the steps of this preset")}},
                       {"solution_id"}));
    return {"detect_targets",
            "Detect deployment targets",
            "For each step of a solution: whether its device is found on this machine (serial "
            "ports, Docker) or has to be named (an SSH host, for example).",
            input,
            true,
            nullptr,
            [&ctx = services.ctx](const json& arguments) {
                const auto id = text_argument(arguments, "solution_id");
                auto solution = ctx.solutions->find(id);
                if (!solution) throw ToolError("No solution with id \"" + id + "\"");
                return api::detect_solution_devices(ctx, *solution,
                                                    text_argument(arguments, "preset_id"))
                    .dump();
            }};
}

} // namespace

// Returns both device tools. Only detect_targets needs the services, to reach the solution store
// and the detector's context.
std::vector<Tool> device_tools(Services services) {
    return {list_devices(), detect_targets(services)};
}

} // namespace qx::mcp
