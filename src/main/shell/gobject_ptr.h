// Owners for GObject and GLib values. `adopt` takes over a reference the caller already
// owns (a "transfer full" return); `ref` adds one for a borrowed pointer ("transfer none").
#pragma once

#include <gio/gio.h>
#include <glib-object.h>

#include <memory>
#include <utility>

namespace orvanta::shell {

// A counted reference to a GObject (or anything g_object_ref accepts).
template <class T> class GRef {
public:
    GRef() = default;
    GRef(const GRef& other) : m_ptr(other.m_ptr) {
        if (m_ptr) g_object_ref(m_ptr);
    }
    GRef(GRef&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(m_ptr, other.m_ptr);
        return *this;
    }
    ~GRef() {
        if (m_ptr) g_object_unref(m_ptr);
    }

    static GRef adopt(T* ptr) { return GRef(ptr); }
    static GRef ref(T* ptr) {
        if (ptr) g_object_ref(ptr);
        return GRef(ptr);
    }

    T* get() const { return m_ptr; }
    T* release() { return std::exchange(m_ptr, nullptr); }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    explicit GRef(T* ptr) : m_ptr(ptr) {}
    T* m_ptr = nullptr;
};

template <class T> GRef<T> adopt_gref(T* ptr) {
    return GRef<T>::adopt(ptr);
}
template <class T> GRef<T> ref_gref(T* ptr) {
    return GRef<T>::ref(ptr);
}

// Per-type release functions for plain GLib values owned uniquely.
template <class T> struct GDeleter;
template <> struct GDeleter<gchar> {
    void operator()(gchar* p) const { g_free(p); }
};
template <> struct GDeleter<GError> {
    void operator()(GError* p) const { g_error_free(p); }
};
template <> struct GDeleter<GBytes> {
    void operator()(GBytes* p) const { g_bytes_unref(p); }
};
template <> struct GDeleter<GVariant> {
    void operator()(GVariant* p) const { g_variant_unref(p); }
};
template <> struct GDeleter<GResource> {
    void operator()(GResource* p) const { g_resource_unref(p); }
};
template <> struct GDeleter<GUri> {
    void operator()(GUri* p) const { g_uri_unref(p); }
};
template <> struct GDeleter<GMainLoop> {
    void operator()(GMainLoop* p) const { g_main_loop_unref(p); }
};

template <class T> using GUnique = std::unique_ptr<T, GDeleter<T>>;

template <class T> GUnique<T> adopt_unique(T* ptr) {
    return GUnique<T>(ptr);
}

} // namespace orvanta::shell
