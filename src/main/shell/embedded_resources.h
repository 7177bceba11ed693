// The GResource bundles compiled into the host: the web UI and the application icons.
#pragma once

#include <gio/gio.h>

extern "C" {
GResource* orvanta_web_get_resource(void);
GResource* orvanta_icons_get_resource(void);
}

namespace orvanta::shell {

inline constexpr const char* web_resource_prefix = "/com/tembrixstudio/orvanta-solution/web";
inline constexpr const char* icons_resource_prefix = "/com/tembrixstudio/orvanta-solution/icons";

} // namespace orvanta::shell
