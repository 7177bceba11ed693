/*
 * Adds two device-management routes. The first logs into a machine over SSH with the credentials
 * in the body, runs a shell script that lists desktop users, and returns them with a default
 * marked. The second reads a kiosk setting, fills in and checks the URL to open, and applies the
 * setting either on this machine or over SSH. In the SSH case it uses the host that a deployment
 * record names and the password from the body. Request parsing happens in the helpers in the
 * unnamed namespace, which report bad input as errors with a status code.
 */
#include "api/device_management.h"

#include <memory>

#include "api/solutions.h"
#include "deploy/engine.h"
#include "deploy/records.h"
#include "deploy/remote_session.h"
#include "device_management/app_url.h"
#include "device_management/desktop_users.h"
#include "device_management/kiosk_setup.h"
#include "server/schema.h"
#include "ssh/connection_fields.h"
#include "ssh/shell_quote.h"

namespace qx::api {
namespace {

using http::HttpError;
using nlohmann::json;
namespace dm = device_management;

ssh::Credentials probe_credentials(const http::Request& request) {
    // Only the host is checked here; port, username and password are taken from the body as
    // credentials_from reads them.
    auto credentials = ssh::credentials_from(request.json(), "");
    if (credentials.host.empty()) throw HttpError(422, "host is required");
    return credentials;
}

// A string member that may be absent or null ("" then); anything else is refused.
std::string optional_text(const json& body, const char* name) {
    auto found = body.find(name);
    // Absent and null both read as an empty string, so callers cannot tell them apart. A number,
    // boolean or object gets a 422 naming the field.
    if (found == body.end() || found->is_null()) return "";
    if (!found->is_string()) throw HttpError(422, std::string(name) + " must be a string");
    return found->get<std::string>();
}

dm::KioskSetting kiosk_setting(const json& body) {
    if (!body.is_object()) throw HttpError(422, "The body must be a JSON object");
    dm::KioskSetting setting;
    // Required: a body that forgets it must not switch auto-start on.
    const auto enabled = body.find("enabled");
    // A missing enabled and a non-boolean one, such as the string "true", get the same 422.
    if (enabled == body.end() || !enabled->is_boolean())
        throw HttpError(422, "enabled is required and must be true or false");
    setting.enabled = enabled->get<bool>();
    setting.kiosk_user = optional_text(body, "kiosk_user");
    // An empty kiosk_user is allowed and passed on as empty. A non-empty one must pass
    // is_valid_username.
    if (!setting.kiosk_user.empty() && !dm::is_valid_username(setting.kiosk_user))
        throw HttpError(422, "kiosk_user is not a valid account name");
    // An absent or null mode reaches parse_display_mode as an empty string. Only an empty optional
    // result is refused.
    auto mode = dm::parse_display_mode(optional_text(body, "mode"));
    if (!mode) throw HttpError(422, "mode must be \"fullscreen\" or \"kiosk\"");
    setting.mode = *mode;
    // The URL is taken as given here. It is filled in and checked only when enabling, in
    // app_url_for.
    setting.app_url = optional_text(body, "app_url");
    return setting;
}

// The request's URL, else the one the deployment's solution names; checked either way.
std::string app_url_for(const std::string& requested, const deploy::DeploymentRow& row,
                        solutions::SolutionStore& store) {
    std::string url = requested;
    if (url.empty()) {
        // The default uses the solution's English deployment description and the record's preset.
        // A solution that is gone from the store leaves the URL empty.
        if (auto solution = store.find(row.solution_id))
            url = dm::default_app_url(solution->deployment_for(solutions::Lang::en), row.preset_id);
    }
    // This is a 400 rather than a 422: the request is well formed, but neither it nor the solution
    // gives a URL.
    if (url.empty())
        throw HttpError(400, "No URL to open: enter one (the solution of this deployment names "
                             "no application URL)");
    if (!dm::is_valid_app_url(url))
        throw HttpError(422, "The URL must be an http:// or https:// address without spaces");
    return url;
}

} // namespace

void register_device_management_routes(server::Router& router, app::Context& ctx) {
    auto store = ensure_solution_store(ctx);
    // This group has its own records object on the database and reads deployment rows through it.
    auto records = std::make_shared<deploy::DeploymentRecords>(ctx.database);
    // The handlers capture this pointer, so ctx must outlive every route registered here.
    app::Context* context = &ctx;

    router.add(
        {"POST", "/api/device-management/probe-desktop-users", "device-management",
         "Desktop users of a machine over SSH: {host, username, password, port = 22}",
         [context](const http::Request& request) {
             auto credentials = probe_credentials(request);
             auto session = deploy::open_remote_session(*context, credentials);
             auto [status, output] =
                 session->run("sh -c " + ssh::shell_quote(dm::desktop_users_script));
             if (status != 0) throw HttpError(502, "Listing the desktop users failed: " + output);
             json users = json::array();
             // The login user name goes to parse_desktop_users together with the output.
             for (const auto& user : dm::parse_desktop_users(output, credentials.username))
                 users.push_back({{"username", user.username}, {"is_default", user.is_default}});
             return http::Response::json({{"users", users}});
         }},
        {.description = "Logs in over SSH and lists the accounts that can own a desktop "
                        "session, marking the one to use by default.",
         .request = schema::object({{"host", schema::text()},
                                    {"port", schema::integer("22 when not given")},
                                    {"username", schema::text()},
                                    {"password", schema::text()}},
                                   {"host"}),
         .response = schema::object(
             {{"users", schema::array(schema::object(
                            {{"username", schema::text()}, {"is_default", schema::flag()}},
                            {"username", "is_default"}))}},
             {"users"}),
         .errors = {{502, "The login or the listing failed"}}});
    router.add({"POST", "/api/device-management/{deployment_id}/kiosk", "device-management",
                "Open the deployed application in a browser at every boot of its device: "
                "{enabled, kiosk_user, app_url, password, mode}",
                [context, store, records](const http::Request& request) {
                    const auto& id = request.param("deployment_id");
                    auto row = records->find(id);
                    if (!row) throw HttpError(404, "Deployment \"" + id + "\" not found");
                    auto body = request.json();
                    // The body is parsed only after the record is found, so an unknown deployment
                    // gives 404 even when the body is bad.
                    auto setting = kiosk_setting(body);
                    // A disabled setting keeps whatever app_url was sent, possibly empty, without
                    // any check.
                    if (setting.enabled)
                        setting.app_url = app_url_for(setting.app_url, *row, *store);
                    std::string message;
                    // A record with remote details is set up over SSH with its host, port and
                    // user, plus the password from this request, since the record supplies none.
                    // Without remote details, the setting applies to the machine this service runs
                    // on.
                    if (row->remote) {
                        ssh::Credentials credentials{row->remote->host, row->remote->port,
                                                     row->remote->username,
                                                     optional_text(body, "password")};
                        auto session = deploy::open_remote_session(*context, credentials);
                        message = dm::apply_on_remote(*session, setting);
                    } else {
                        message = dm::apply_on_this_machine(setting);
                    }
                    // The message from applying the setting is passed back to the caller
                    // unchanged.
                    return http::Response::json({{"success", true}, {"message", message}});
                }},
               {.description = "Sets up (or removes) a browser in kiosk mode that opens the "
                               "deployed application at every boot of the device the deployment "
                               "went to, here or over SSH.",
                .path = {{"deployment_id", "The deployment whose device is set up"}},
                .request = schema::object(
                    {{"enabled", schema::flag("On or off")},
                     {"kiosk_user", schema::text("Desktop user who runs the browser")},
                     {"app_url", schema::text("Address to open; the solution's by default")},
                     {"password", schema::text("SSH password of a remote device")},
                     {"mode", schema::text("kiosk or app window")}},
                    {"enabled"}),
                .response = schema::success({{"message", schema::text()}}),
                .errors = {{409, "No browser to run in kiosk mode"},
                           {502, "The remote device could not be set up"}}});
}

} // namespace qx::api
