/*
 * Turns a devices-page JSON body into SSH credentials, reading either its connection member or the
 * body itself, and refuses an empty host with 422.
 */
#include "docker_devices/connection.h"

#include "server/http.h"
#include "ssh/connection_fields.h"

namespace qx::docker_devices {

ssh::Credentials connection_from(const nlohmann::json& body) {
    if (!body.is_object()) throw http::HttpError(422, "The request body must be a JSON object");
    auto credentials =
        ssh::credentials_from(body.contains("connection") ? body["connection"] : body, "");
    if (credentials.host.empty()) throw http::HttpError(422, "host is required");
    return credentials;
}

} // namespace qx::docker_devices
