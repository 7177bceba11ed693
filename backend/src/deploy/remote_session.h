// Logging in to a machine a request names, for the endpoints that work on other machines.
#pragma once

#include <memory>

#include "app/context.h"
#include "ssh/session.h"

namespace qx::deploy {

// Connects and logs in with the data directory's known hosts. Any SSH failure (unreachable,
// refused login, changed host key) becomes HTTP 400 with its readable message.
std::unique_ptr<ssh::Session> open_remote_session(const app::Context& ctx,
                                                  const ssh::Credentials& credentials);

} // namespace qx::deploy
