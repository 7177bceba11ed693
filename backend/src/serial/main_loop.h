// Runs work on the service's main loop from any thread (WebSocket streams live there).
#pragma once

#include <functional>

namespace qx::serial {

void post_to_main_loop(std::function<void()> work);

} // namespace qx::serial
