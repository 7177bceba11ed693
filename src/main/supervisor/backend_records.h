// Backends started by a host, recorded in the user's runtime directory with the start times of
// the backend and of its host. A later host sweeps only backends whose host is gone: never a
// service the user started, never the backend of another host that is still running. Start
// times make the identity exact: a process id reused by an unrelated process does not match.
#pragma once

#include "supervisor/process_tools.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace orvanta {

// The process's start time (clock ticks after boot, /proc/<pid>/stat); nothing when it is gone.
std::optional<std::uint64_t> process_start_time(Pid pid);

struct BackendRecord {
    Pid backend = 0;
    std::uint64_t backend_start = 0;
    Pid host = 0;
    std::uint64_t host_start = 0;
};

// Where records live; until it is set nothing is recorded or swept.
void set_backend_records_dir(std::filesystem::path directory);

// Records `backend` as started by this process (written atomically; failures are logged).
void record_backend(Pid backend);
void write_backend_record(const BackendRecord& record);
void forget_backend_record(Pid backend);

// Recorded backends that still run and whose host is gone (with `include_this_host`, also
// those of this process). Records of backends that are gone are removed on the way.
std::vector<Pid> recorded_leftovers(bool include_this_host);

} // namespace orvanta
