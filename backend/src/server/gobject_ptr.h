// The service's names for the shared owning pointers (GLib, GObject, libsoup values).
#pragma once

#include "shared/gobject_ptr.h"

namespace qx::server {

using orvanta::shared::adopt;
using orvanta::shared::GCharPtr;
using orvanta::shared::GErrorDeleter;
using orvanta::shared::GErrorPtr;
using orvanta::shared::GFreeDeleter;
using orvanta::shared::GObjectPtr;
using orvanta::shared::GObjectUnref;
using orvanta::shared::GPtr;
using orvanta::shared::retain;

} // namespace qx::server
