// A shared library loaded at its first use instead of at every start of the service: each
// library linked in costs mapping and symbol lookups before the health check can answer,
// also when the feature behind it is never used. Libraries loaded this way are declared as
// package dependencies by hand (packaging/packaging.cmake): the package tools only see
// linked ones.
#pragma once

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx::common {

class LazyLibrary {
public:
    // `soname` as the linker would record it, e.g. "libsecret-1.so.0".
    explicit LazyLibrary(std::string soname) : m_soname(std::move(soname)) {}
    ~LazyLibrary();
    LazyLibrary(const LazyLibrary&) = delete;
    LazyLibrary& operator=(const LazyLibrary&) = delete;

    // Loads the library (once; safe from any thread). False when it cannot be loaded.
    bool available();

    // A function of the library. Throws std::runtime_error when the library or the
    // function is missing.
    template <typename Function> Function* function(const char* name) {
        return reinterpret_cast<Function*>(symbol(name));
    }

private:
    void* symbol(const char* name);

    std::string m_soname;
    std::once_flag m_once;
    void* m_handle = nullptr;
    std::string m_error;
};

// The load addresses of the libraries loaded this way so far (as the dynamic linker reports
// them): these stay mapped until the process ends.
std::vector<std::uintptr_t> lazily_loaded_libraries();

} // namespace qx::common
