// Owning pointers for GLib, GObject and libsoup values, so no early return leaks one;
// the service and the host's shared code both use them.
#pragma once

#include <memory>

#include <glib-object.h>

namespace orvanta::shared {

// A pointer released by `free` (g_bytes_unref, soup_multipart_free, …).
template <typename T> using GPtr = std::unique_ptr<T, void (*)(T*)>;

struct GObjectUnref {
    void operator()(gpointer object) const noexcept {
        if (object) g_object_unref(object);
    }
};

// Holds one reference of a GObject.
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a `_new` result).
template <typename T> GObjectPtr<T> adopt(T* object) {
    return GObjectPtr<T>(object);
}
// Adds a reference of its own.
template <typename T> GObjectPtr<T> retain(T* object) {
    return GObjectPtr<T>(object ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct GFreeDeleter {
    void operator()(gpointer memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const noexcept {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

} // namespace orvanta::shared
