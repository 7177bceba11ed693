#include "common/lazy_library.h"

#include <dlfcn.h>
#include <link.h>

namespace qx::common {
namespace {

std::mutex loaded_mutex;
std::vector<std::uintptr_t> loaded;

void remember_loaded(void* handle) {
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return;
    std::lock_guard lock(loaded_mutex);
    loaded.push_back(map->l_addr);
}

} // namespace

std::vector<std::uintptr_t> lazily_loaded_libraries() {
    std::lock_guard lock(loaded_mutex);
    return loaded;
}

LazyLibrary::~LazyLibrary() {
    if (m_handle) dlclose(m_handle);
}

bool LazyLibrary::available() {
    std::call_once(m_once, [this] {
        // Never unmapped, even when closed: a library that registered GObject types or
        // started threads must stay in place until the process ends.
        m_handle = dlopen(m_soname.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
        if (m_handle)
            remember_loaded(m_handle);
        else
            m_error = dlerror();
    });
    return m_handle != nullptr;
}

void* LazyLibrary::symbol(const char* name) {
    if (!available()) throw std::runtime_error("cannot load " + m_soname + ": " + m_error);
    dlerror(); // clear a stale error
    void* found = dlsym(m_handle, name);
    if (!found) throw std::runtime_error(m_soname + " has no " + name);
    return found;
}

} // namespace qx::common
