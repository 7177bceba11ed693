// quorvex: the local service of Orvanta Solution.
//   quorvex --port <port> --host <address> [--api-enabled]
#include <glib-unix.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>
#include <unistd.h>

#include "api/all_routes.h"
#include "app/config.h"
#include "app/context.h"
#include "server/router.h"
#include "server/server.h"

namespace {

using namespace std::chrono_literals;

// Everything the service started gets this long to end after SIGTERM before SIGKILL.
constexpr auto children_grace = 3s;
// The whole service is gone this long after SIGTERM, even if a worker is stuck.
constexpr auto exit_deadline = 4500ms;

void set_up_logging() {
    auto logger = spdlog::stderr_color_mt("quorvex");
    logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %^%l%$ %v");
    spdlog::set_default_logger(logger);
    if (auto level = std::getenv("SPDLOG_LEVEL")) spdlog::set_level(spdlog::level::from_str(level));
}

gboolean quit_on_signal(gpointer loop) {
    spdlog::info("stop requested");
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

std::filesystem::path executable_path(const char* argv0) {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::absolute(argv0) : path;
}

int run(const qx::app::Config& config) {
    qx::app::Context ctx(config);
    qx::server::Router router;
    qx::api::register_all_routes(router, ctx);

    std::unique_ptr<GMainLoop, void (*)(GMainLoop*)> loop(g_main_loop_new(nullptr, FALSE),
                                                          g_main_loop_unref);
    qx::server::Server server(ctx, router);
    server.start();
    g_unix_signal_add(SIGTERM, quit_on_signal, loop.get());
    g_unix_signal_add(SIGINT, quit_on_signal, loop.get());
    spdlog::info("quorvex {} ready on port {} (data in {}, web UI from {})",
                 qx::app::service_version, config.port, config.data_dir.string(),
                 config.frontend_dir.string());
    g_main_loop_run(loop.get());

    // A handler blocked on the network must not hold the exit up past the deadline.
    std::thread([] {
        std::this_thread::sleep_for(exit_deadline);
        spdlog::warn("workers still busy at shutdown; exiting");
        spdlog::shutdown();
        _exit(0);
    }).detach();
    ctx.processes.terminate_all(children_grace);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << qx::app::usage_text();
        return 0;
    }
    set_up_logging();
    qx::app::Config config;
    try {
        config = qx::app::parse_config(arguments, qx::app::process_environment(),
                                       executable_path(argv[0]));
    } catch (const qx::app::UsageError& error) {
        std::cerr << "quorvex: " << error.what() << "\n" << qx::app::usage_text();
        return 2;
    }
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return run(config);
    } catch (const std::exception& error) {
        spdlog::critical("{}", error.what());
        return 1;
    }
}
