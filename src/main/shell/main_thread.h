// Running work on the GTK main thread from any thread.
#pragma once

#include <functional>

namespace orvanta::shell {

// Queues `work` on the default main context; it runs once, on the thread running the loop,
// which then destroys it.
void dispatch_to_main(std::function<void()> work);

} // namespace orvanta::shell
