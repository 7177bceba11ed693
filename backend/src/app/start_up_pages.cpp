#include "app/start_up_pages.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "common/lazy_library.h"

namespace qx::app {
namespace {

struct Walk {
    std::vector<std::uintptr_t> libraries;
    std::uintptr_t page = 0;
    bool main_program = true; // the dynamic linker lists the program first
    std::size_t released = 0;
};

// The whole pages of one read-only segment: its ends are rounded inwards, so that a page it
// shares with a writable neighbour is never touched.
void release_segment(const ElfW(Phdr) & segment, std::uintptr_t base, Walk& walk) {
    std::uintptr_t start = base + segment.p_vaddr;
    std::uintptr_t end = start + segment.p_memsz;
    start = (start + walk.page - 1) & ~(walk.page - 1);
    end &= ~(walk.page - 1);
    if (end <= start) return;
    if (madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED) == 0)
        walk.released += end - start;
}

int visit(dl_phdr_info* info, std::size_t, void* data) {
    auto& walk = *static_cast<Walk*>(data);
    bool is_program = walk.main_program;
    walk.main_program = false;
    // Other libraries are mostly shared with other processes, and some (GIO's modules) are
    // unloaded again: only the program and the libraries loaded at first use, which stay
    // until the process ends, are released.
    if (!is_program && std::find(walk.libraries.begin(), walk.libraries.end(), info->dlpi_addr) ==
                           walk.libraries.end())
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && !(segment.p_flags & PF_W))
            release_segment(segment, info->dlpi_addr, walk);
    }
    return 0;
}

} // namespace

std::size_t release_start_up_pages() {
    Walk walk{common::lazily_loaded_libraries(),
              static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE))};
    dl_iterate_phdr(visit, &walk);
    return walk.released;
}

} // namespace qx::app
