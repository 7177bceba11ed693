/*
 * Keeps one small file per started backend in a directory set at runtime. The file is named after
 * the backend's pid and holds the start times, read from /proc, of the backend and of the host
 * that started it. Writers fill a temporary file and rename it into place. recorded_leftovers
 * reads every file back, deletes records of backends that have exited, and returns the pids whose
 * host no longer runs, optionally with this host's own. Only the directory path sits behind a
 * mutex; the files themselves are not locked.
 */
#include "supervisor/backend_records.h"

#include "supervisor/unique_fd.h"

#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace orvanta {

namespace {

std::mutex& records_mutex() {
    // A function-local static, initialised once on first use, which C++ makes thread-safe.
    static std::mutex mutex;
    return mutex;
}

fs::path& records_dir_slot() {
    static fs::path directory;
    return directory;
}

fs::path records_dir() {
    std::lock_guard lock(records_mutex());
    // Returns a copy, so callers keep using the path after the lock is released.
    return records_dir_slot();
}

// The whole text must be digits. "12a", "" and "-1" all give nothing.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "<backend start> <host pid> <host start>" in a file named after the backend's pid.
std::optional<BackendRecord> read_record(const fs::path& file) {
    const auto backend = parse_number(file.filename().string());
    // The name must be a nonzero pid that fits 32 bits. A leftover "123.partial-ab12CD" fails to
    // parse and is skipped.
    if (!backend || *backend == 0 || *backend > UINT32_MAX) return std::nullopt;
    std::ifstream in(file);
    std::uint64_t backend_start = 0, host = 0, host_start = 0;
    // Three whitespace-separated numbers, with a nonzero host pid. Trailing text is ignored.
    if (!(in >> backend_start >> host >> host_start) || host == 0 || host > UINT32_MAX) {
        return std::nullopt;
    }
    return BackendRecord{static_cast<Pid>(*backend), backend_start, static_cast<Pid>(host),
                         host_start};
}

bool still_running(Pid pid, std::uint64_t start_time) {
    // A missing or zombie process gives no start time. A reused pid has a different start time, so
    // neither counts as the recorded process.
    const auto now = process_start_time(pid);
    return now && *now == start_time;
}

} // namespace

std::optional<std::uint64_t> process_start_time(Pid pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    // The name in parentheses may hold spaces and parentheses: count fields after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int index = 3; fields >> field; ++index) {
        if (index == 3 && field == "Z") return std::nullopt; // exited, not yet reaped
        if (index == 22) return parse_number(field);
    }
    return std::nullopt;
}

void set_backend_records_dir(fs::path directory) {
    std::lock_guard lock(records_mutex());
    records_dir_slot() = std::move(directory);
}

void write_backend_record(const BackendRecord& record) {
    const fs::path directory = records_dir();
    if (directory.empty()) return;
    std::error_code error;
    fs::create_directories(directory, error);
    const fs::path file = directory / std::to_string(record.backend);
    // mkostemp replaces the X's with a unique suffix. O_CLOEXEC keeps the descriptor out of
    // processes spawned meanwhile.
    std::string partial = file.string() + ".partial-XXXXXX";
    UniqueFd fd(::mkostemp(partial.data(), O_CLOEXEC));
    const std::string text = std::to_string(record.backend_start) + " " +
                             std::to_string(record.host) + " " + std::to_string(record.host_start) +
                             "\n";
    // Any failing step logs a warning and removes the temporary file: creating the directory,
    // opening, a short write, closing or renaming. A successful rename atomically replaces any
    // older record for the same pid.
    if (error || !fd.valid() ||
        ::write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::close(fd.release()) != 0 || ::rename(partial.c_str(), file.c_str()) != 0) {
        spdlog::warn("Cannot record the sidecar in {}: {}", directory.string(),
                     error ? error.message() : std::strerror(errno));
        ::unlink(partial.c_str());
    }
}

void record_backend(Pid backend) {
    const Pid host = static_cast<Pid>(::getpid());
    const auto backend_start = process_start_time(backend);
    const auto host_start = process_start_time(host);
    // Both start times are needed for a record that later sweeps can match.
    if (!backend_start || !host_start) return; // already gone: nothing to leave behind
    write_backend_record({backend, *backend_start, host, *host_start});
}

void forget_backend_record(Pid backend) {
    const fs::path directory = records_dir();
    if (directory.empty()) return;
    std::error_code ignored;
    // A missing file is not an error.
    fs::remove(directory / std::to_string(backend), ignored);
}

std::vector<Pid> recorded_leftovers(bool include_this_host) {
    std::vector<Pid> leftovers;
    const fs::path directory = records_dir();
    if (directory.empty()) return leftovers;
    const Pid self = static_cast<Pid>(::getpid());
    std::error_code error;
    // A directory that cannot be opened yields no leftovers.
    for (const auto& entry : fs::directory_iterator(directory, error)) {
        const auto record = read_record(entry.path());
        if (!record) continue;
        // A backend that has exited, or whose pid now belongs to another process, has its record
        // deleted.
        if (!still_running(record->backend, record->backend_start)) {
            forget_backend_record(record->backend);
            continue;
        }
        // Own needs a matching start time too. A record left by an earlier host that had this same
        // pid is therefore not own, and since that host is gone it counts as a leftover.
        const bool own = record->host == self && still_running(self, record->host_start);
        const bool host_alive = still_running(record->host, record->host_start);
        // A backend whose host still runs and is not this process is never returned.
        if ((own && include_this_host) || !host_alive) leftovers.push_back(record->backend);
    }
    // Ascending pids, so callers see the same order whatever order the directory lists its files
    // in.
    std::sort(leftovers.begin(), leftovers.end());
    return leftovers;
}

} // namespace orvanta
