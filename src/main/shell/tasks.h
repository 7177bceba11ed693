// Background work for commands and start-up: each task runs on its own worker thread.
#pragma once

#include <functional>

namespace orvanta::shell {

// The thread is detached: tasks may block for seconds (backend start, file dialogs), and the
// process ends through Runtime::exit, which never waits for them.
void spawn_task(std::function<void()> task);

} // namespace orvanta::shell
