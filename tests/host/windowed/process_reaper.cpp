// Runs a command as a child subreaper, then reports and kills every process the command left
// behind: orphans of the command's tree are re-parented here, so any live child left after
// the command has exited is a leftover. A command that relaunched itself (a live orphan running
// the same executable) is followed: the new instance is waited for in its place. Exits with
// the last instance's status.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Process {
    pid_t pid;
    std::string name;
};

// Live (not zombie) processes whose parent is this process.
std::vector<Process> live_children() {
    std::vector<Process> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2) continue;
        if (parent == getpid() && state != 'Z') {
            found.push_back({std::stoi(name), line.substr(open + 1, close - open - 1)});
        }
    }
    return found;
}

// A live orphan running `executable`: the command's relaunched instance, if any.
pid_t relaunched_instance(const std::filesystem::path& executable) {
    for (const auto& process : live_children()) {
        std::error_code error;
        auto image =
            std::filesystem::read_symlink("/proc/" + std::to_string(process.pid) + "/exe", error);
        if (!error && image == executable) return process.pid;
    }
    return 0;
}

// Waits for `command` while reaping every other orphan as it exits, as init would: a zombie
// still answers `kill -0`, and the host must see its backend's children gone.
int wait_for(pid_t command) {
    for (;;) {
        int status = 0;
        pid_t reaped = waitpid(-1, &status, 0);
        if (reaped == command) return status;
        if (reaped < 0 && errno != EINTR) return 0;
    }
}

void reap_zombies() {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: process_reaper command [args...]\n");
        return 2;
    }
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    pid_t command = fork();
    if (command == 0) {
        execv(argv[1], argv + 1);
        std::perror("process_reaper: exec");
        _exit(127);
    }
    std::error_code error;
    const auto executable = std::filesystem::canonical(argv[1], error);
    int status = wait_for(command);
    usleep(200 * 1000); // let exiting descendants finish, or a relaunch get going
    for (pid_t next; !error && (next = relaunched_instance(executable)) != 0;) {
        status = wait_for(next);
        usleep(200 * 1000);
    }
    reap_zombies();
    // Killing a leftover can orphan its own children onto us: repeat until none is left.
    for (int round = 0; round < 5; ++round) {
        auto leftovers = live_children();
        if (leftovers.empty()) break;
        for (const auto& process : leftovers) {
            std::printf("[leftover] %d %s\n", process.pid, process.name.c_str());
            kill(process.pid, SIGKILL);
        }
        std::fflush(stdout);
        usleep(100 * 1000);
        reap_zombies();
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
