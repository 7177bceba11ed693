/*
 * Opens an SSH session checked against the configured known hosts file, turning any SSH error into
 * an HTTP 400 that carries its message.
 */
#include "deploy/remote_session.h"

#include "deploy/engine.h"
#include "server/http.h"

namespace qx::deploy {

std::unique_ptr<ssh::Session> open_remote_session(const app::Context& ctx,
                                                  const ssh::Credentials& credentials) {
    try {
        return std::make_unique<ssh::Session>(credentials, known_hosts_file(ctx.config));
    } catch (const ssh::SshError& error) {
        throw http::HttpError(400, error.what());
    }
}

} // namespace qx::deploy
