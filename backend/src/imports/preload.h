// Loading, ahead of their first call, libraries the service loads at first use (see
// common/lazy_function.h): done off the main thread, it spares the first request the wait.
#pragma once

namespace qx::imports {

// libsoup. Safe from any thread; false when it cannot be loaded (the first call reports why).
bool load_http_library();

} // namespace qx::imports
