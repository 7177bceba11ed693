// A stand-in for the backend service, run by the windowed tests under the name `quorvex`.
// It speaks the backend's process contract (--port/--host, /api/health, a page at /, stop
// on SIGTERM) with behaviour chosen by the environment:
//   FAKE_HEALTHY_AFTER_MS  health answers 503 until this many ms after start, then 200
//                          (-1: never; default 0). Time, not a request count: the embedded
//                          page polls the health endpoint too.
//   FAKE_IGNORE_TERM    1: SIGTERM is ignored
//   FAKE_CHILDREN       number of child processes to start (they stop on SIGTERM and end
//                       with the stand-in, as the service's helpers do)
//   FAKE_SILENT         1: accept connections and never answer them
//   FAKE_INVALID_UTF8   1: print a line that is not UTF-8, then a valid one
//   FAKE_ARGV_LOG       a file to which each start appends its arguments as one line
// Paths under /files/ answer with a small text file (downloads); every other path with a page.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

int env_int(const char* name, int fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

std::string arg_after(int argc, char** argv, const std::string& flag) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (flag == argv[i]) return argv[i + 1];
    }
    return {};
}

void start_children(int count) {
    for (int i = 0; i < count; ++i) {
        if (fork() == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            for (;;)
                pause();
        }
    }
}

std::string read_request(int client) {
    std::string request;
    char buffer[2048];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t count = read(client, buffer, sizeof buffer);
        if (count <= 0) break;
        request.append(buffer, static_cast<std::size_t>(count));
    }
    return request;
}

void answer(int client, int status, const char* type, const std::string& body) {
    std::string response = "HTTP/1.1 " + std::to_string(status) +
                           (status == 200 ? " OK" : " Unavailable") + "\r\nContent-Type: " + type +
                           "\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nConnection: close\r\n\r\n" + body;
    ssize_t ignored = write(client, response.data(), response.size());
    (void)ignored;
}

} // namespace

int main(int argc, char** argv) {
    const int port = std::atoi(arg_after(argc, argv, "--port").c_str());
    const std::string host = arg_after(argc, argv, "--host");
    const int healthy_after_ms = env_int("FAKE_HEALTHY_AFTER_MS", 0);
    const auto started = std::chrono::steady_clock::now();

    signal(SIGPIPE, SIG_IGN); // a client that hung up must not end the server
    if (const char* log = std::getenv("FAKE_ARGV_LOG")) {
        std::ofstream out(log, std::ios::app);
        for (int i = 1; i < argc; ++i)
            out << (i > 1 ? " " : "") << argv[i];
        out << "\n";
    }
    start_children(env_int("FAKE_CHILDREN", 0));
    if (env_int("FAKE_IGNORE_TERM", 0)) signal(SIGTERM, SIG_IGN);

    std::printf("fake backend on %s:%d\n", host.c_str(), port);
    if (env_int("FAKE_INVALID_UTF8", 0))
        std::printf("bad \xff\xfe bytes\nvalid line after invalid\n");
    std::fflush(stdout);

    int server = socket(AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    setsockopt(server, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, host.empty() ? "127.0.0.1" : host.c_str(), &address.sin_addr);
    if (bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(server, 16) != 0) {
        std::perror("fake backend: bind");
        return 1;
    }

    const bool silent = env_int("FAKE_SILENT", 0) == 1;
    for (;;) {
        int client = accept(server, nullptr, nullptr);
        if (client < 0) continue;
        if (silent) continue; // the connection stays open and unanswered
        const std::string request = read_request(client);
        if (request.empty()) { // a bare connection: the host waiting for the port
            close(client);
            continue;
        }
        if (request.starts_with("GET /api/health")) {
            const auto elapsed = std::chrono::steady_clock::now() - started;
            const bool healthy =
                healthy_after_ms >= 0 && elapsed >= std::chrono::milliseconds(healthy_after_ms);
            answer(client, healthy ? 200 : 503, "application/json",
                   healthy ? "{\"status\":\"ok\"}" : "{\"detail\":\"starting\"}");
        } else if (request.starts_with("GET /files/")) {
            answer(client, 200, "text/plain", "a,b\n1,2\n");
        } else {
            answer(client, 200, "text/html",
                   "<!doctype html><html><head><title>backend</title></head><body>"
                   "<div id=\"fake-backend\">served by the backend</div></body></html>");
        }
        close(client);
    }
}
