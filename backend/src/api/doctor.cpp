/*
 * Answers POST /api/deployments/check by reading the selected step ids and the solution id from a
 * deployment-start body, looking the solution up in the shared solution store and handing the
 * whole body to doctor::run_doctor. run_doctor gets the store, the process runner, the data
 * directory and the known-hosts file, and its report goes back as JSON. Bad step lists answer 422
 * and an unknown solution answers 404. The route's documentation reuses the deployment-start
 * request schema and builds the report schema by hand.
 */
#include "api/doctor.h"

#include "api/deployments.h"
#include "api/solutions.h"
#include "deploy/engine.h"
#include "doctor/doctor.h"
#include "server/schema.h"

namespace qx::api {
namespace {

using nlohmann::json;

// Caps how many step ids one check may name, so a list of 65 ids is refused with 422 before any
// check runs.
constexpr std::size_t kMaxSteps = 64;

// A body that is not an object, a missing key, an empty list, a list longer than kMaxSteps or any
// entry that is not a string all give 422. For example, ["a", 3] fails at the second entry. Order
// and duplicates are kept as sent.
std::vector<std::string> step_ids_of(const json& body) {
    // When the key is absent, the null value fails the is_array test below, so an absent list and
    // a wrong one end in the same 422.
    const auto& selected =
        body.is_object() && body.contains("selected_devices") ? body["selected_devices"] : json();
    if (!selected.is_array() || selected.empty() || selected.size() > kMaxSteps)
        throw http::HttpError(422, "selected_devices must name the steps to check");
    std::vector<std::string> ids;
    for (const auto& id : selected) {
        if (!id.is_string()) throw http::HttpError(422, "selected_devices must hold step ids");
        ids.push_back(id.get<std::string>());
    }
    return ids;
}

// Describes the answer as one entry per step, each holding its checks. The top-level ok is
// documented as true only when every check of every step passed.
schema::Schema report_schema() {
    using namespace schema;
    auto check =
        object({{"id", text("ssh_reachable, ssh_host_key, ssh_login, sudo, docker_installed, "
                            "docker_compose, docker_daemon, docker_permission, docker_containers, "
                            "disk_space, ports, tools, serial_port, architecture or request")},
                {"status", one_of_texts({"passed", "failed", "skipped"})},
                {"message", text("What was found (English)")},
                {"fix", text("What to do about a failure (English)")},
                {"fix_action", text("The Docker fix-up that applies, else empty")},
                {"params", any_object("Values the texts name: port, path, tools, …")}},
               {"id", "status", "message", "fix", "fix_action", "params"});
    auto step = object(
        {{"step_id", text()}, {"step_name", text()}, {"ok", flag()}, {"checks", array(check)}},
        {"step_id", "step_name", "ok", "checks"});
    return object({{"ok", flag("Every check of every step passed")}, {"steps", array(step)}},
                  {"ok", "steps"});
}

} // namespace

void register_doctor_routes(server::Router& router, app::Context& ctx) {
    auto store = ensure_solution_store(ctx);
    router.add(
        {"POST", "/api/deployments/check", "deployments",
         "Check, without changing anything, whether steps can be deployed",
         [&ctx, store](const http::Request& request) {
             const auto body = request.json();
             const auto steps = step_ids_of(body);
             // A solution_id that is missing or not a string becomes an empty id, which goes
             // through the store lookup like any other and answers 404 when nothing matches.
             const auto solution_id = body.value("solution_id", json()).is_string()
                                          ? body["solution_id"].get<std::string>()
                                          : std::string();
             if (!store->find(solution_id))
                 throw http::HttpError(404, "Solution \"" + solution_id + "\" not found");
             // The whole body goes along with the parsed ids, so step settings beyond the ids
             // reach the checks.
             auto report = doctor::run_doctor(
                 {*store, ctx.processes, ctx.config.data_dir, deploy::known_hosts_file(ctx.config)},
                 body, steps);
             return http::Response::json(doctor::to_json(report));
         }},
        {.description = "Takes the body of a deployment start (one or more steps in "
                        "selected_devices) and checks for each step whether it can run "
                        "there: SSH, sudo, Docker, disk space, ports, tools, serial port and "
                        "architecture. Nothing is changed and no SSH host key is remembered.",
         .request =
             deployment_start_schema("Step ids to check", {"solution_id", "selected_devices"}),
         .response = report_schema(),
         .errors = {{404, "No such solution"}}});
}

} // namespace qx::api
