// A stand-in for the backend in supervisor tests. Options:
//   --name NAME            process name (what name-based sweeps match)
//   --on-term ignore|exit-after:MS   SIGTERM handling (default: the default action)
//   --children N           start N children that report SIGTERM and exit
//   --exit-now             exit right after reporting ready
//   --port P --host H      serve GET /api/health; 503 until request number
//                          FAKE_HEALTHY_AT (environment, default 1), then 200
//   --tag TEXT             ignored: a command line that merely mentions TEXT
//   --invalid-utf8         print a line that is not UTF-8, then "after-invalid"
// Started by the supervisor itself (arguments fixed), it takes FAKE_PROCESS_NAME and
// FAKE_INVALID_UTF8=1 from the environment instead.
// It prints its arguments, selected environment variables and finally "ready".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

volatile sig_atomic_t g_terminate_requested = 0;

void note_terminate(int) {
    g_terminate_requested = 1;
}

void child_on_terminate(int) {
    char line[64];
    int length = std::snprintf(line, sizeof line, "child %d terminated\n", getpid());
    (void)!write(STDOUT_FILENO, line, static_cast<size_t>(length));
    _exit(0);
}

struct Options {
    std::string name;
    std::string on_term = "default";
    int children = 0;
    bool exit_now = false;
    int port = 0;
    std::string host = "127.0.0.1";
    bool invalid_utf8 = false;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
        if (arg == "--name")
            options.name = next();
        else if (arg == "--on-term")
            options.on_term = next();
        else if (arg == "--children")
            options.children = std::atoi(next().c_str());
        else if (arg == "--exit-now")
            options.exit_now = true;
        else if (arg == "--port")
            options.port = std::atoi(next().c_str());
        else if (arg == "--host")
            options.host = next();
        else if (arg == "--invalid-utf8")
            options.invalid_utf8 = true;
    }
    if (const char* name = std::getenv("FAKE_PROCESS_NAME")) options.name = name;
    if (const char* invalid = std::getenv("FAKE_INVALID_UTF8"))
        options.invalid_utf8 = *invalid == '1';
    return options;
}

void start_children(int count) {
    for (int i = 0; i < count; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            signal(SIGTERM, child_on_terminate);
            for (;;)
                pause();
        }
        std::printf("child %d\n", pid);
    }
}

int listen_on(const Options& options) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(options.port));
    inet_pton(AF_INET, options.host.c_str(), &address.sin_addr);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, 16) != 0) {
        std::perror("listen");
        std::exit(2);
    }
    return fd;
}

void answer_one(int listener, int& requests) {
    int client = accept(listener, nullptr, nullptr);
    if (client < 0) return;
    std::string request;
    char buffer[1024];
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t count = read(client, buffer, sizeof buffer);
        if (count <= 0) break;
        request.append(buffer, static_cast<size_t>(count));
    }
    if (request.empty()) { // a bare connection (the host waiting for the port) is no probe
        close(client);
        return;
    }
    const char* healthy_at = std::getenv("FAKE_HEALTHY_AT");
    bool healthy = ++requests >= (healthy_at ? std::atoi(healthy_at) : 1);
    const char* answer = healthy ? "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"
                                 : "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
    (void)!write(client, answer, std::strlen(answer));
    close(client);
}

} // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    signal(SIGPIPE, SIG_IGN); // a client that hung up must not end the stand-in
    Options options = parse(argc, argv);
    if (!options.name.empty()) prctl(PR_SET_NAME, options.name.c_str());
    if (options.on_term == "ignore") signal(SIGTERM, SIG_IGN);
    if (options.on_term.rfind("exit-after:", 0) == 0) signal(SIGTERM, note_terminate);

    std::string args;
    for (int i = 1; i < argc; ++i)
        args += std::string(i > 1 ? " " : "") + argv[i];
    std::printf("args: %s\n", args.c_str());
    for (const char* name :
         {"QX_SOLUTIONS_DIR", "QX_SOLUTIONS_UPDATES_DIR", "QX_EDITOR_ENABLED", "QX_FRONTEND_DIR"}) {
        const char* value = std::getenv(name);
        std::printf("env %s=%s\n", name, value ? value : "(unset)");
    }
    std::fprintf(stderr, "to-stderr\r\n");
    if (options.invalid_utf8) std::printf("bad \xff\xfe line\nafter-invalid\n");
    start_children(options.children);
    int listener = options.port ? listen_on(options) : -1;
    std::printf("ready\n");
    if (options.exit_now) return 0;

    int requests = 0;
    for (;;) {
        if (g_terminate_requested) {
            usleep(static_cast<useconds_t>(std::atoi(options.on_term.c_str() + 11)) * 1000);
            // Children were signalled first; reap them so none lingers as a zombie.
            while (waitpid(-1, nullptr, 0) > 0) {
            }
            return 0;
        }
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        if (listener >= 0) {
            answer_one(listener, requests);
        } else {
            usleep(10 * 1000);
        }
    }
}
