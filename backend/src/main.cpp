// quorvex: the local service of Orvanta Solution.
//   quorvex --port <port> --host <address> [--api-enabled]
//   quorvex list|show|deploy|logs|history|doctor|help …   (see cli/commands.h)
#include <glib-unix.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <chrono>
#include <csignal>
#include <iostream>
#include <optional>
#include <thread>
#include <unistd.h>

#include "api/all_routes.h"
#include "app/background_open.h"
#include "app/config.h"
#include "app/context.h"
#include "app/health.h"
#include "app/start_up_pages.h"
#include "cli/commands.h"
#include "imports/preload.h"
#include "server/router.h"
#include "server/server.h"

namespace {

using namespace std::chrono_literals;

// Everything the service started gets this long to end after SIGTERM before SIGKILL.
constexpr auto children_grace = 3s;
// The whole service is gone this long after SIGTERM, even if a worker is stuck.
constexpr auto exit_deadline = 4500ms;
// After a failed start, refusals still get this long to go out before the service ends.
constexpr guint failed_start_linger_ms = 200;
// Code mapped in only for opening and first requests is given back once requests pause this
// long, then at most once per interval.
constexpr auto quiet_before_release = 500ms;
constexpr auto release_interval = 60s;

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

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

// The server listens and answers its health probe first; the storage is opened and the
// routes are built on another thread meanwhile, and requests that come before that is
// done wait for it (see Server::Opening).
int run(const qx::app::Config& config) {
    const auto started = std::chrono::steady_clock::now();
    qx::app::Context ctx(config, qx::app::Context::OpenLater{});
    qx::server::Router router;

    std::unique_ptr<GMainLoop, void (*)(GMainLoop*)> loop(g_main_loop_new(nullptr, FALSE),
                                                          g_main_loop_unref);
    qx::server::Server server(ctx, router, qx::server::Server::Opening{[&config] {
                                  return qx::http::Response::json(qx::app::health_body(config));
                              }});
    server.start();
    spdlog::debug("listening {:.2f} ms after start", milliseconds_since(started));
    g_unix_signal_add(SIGTERM, quit_on_signal, loop.get());
    g_unix_signal_add(SIGINT, quit_on_signal, loop.get());

    int exit_code = 0;
    qx::app::BackgroundOpen opening(
        [&] {
            // The server's library, loaded here rather than by the first request that needs
            // it on the main loop (the health probe is answered without it meanwhile).
            qx::imports::load_http_library();
            ctx.open();
            qx::api::register_all_routes(router, ctx);
        },
        [&](std::optional<std::string> failure) {
            if (failure) {
                spdlog::critical("{}", *failure);
                server.failed_to_open(*failure);
                exit_code = 1;
                g_timeout_add(
                    failed_start_linger_ms,
                    [](gpointer quit) -> gboolean {
                        g_main_loop_quit(static_cast<GMainLoop*>(quit));
                        return G_SOURCE_REMOVE;
                    },
                    loop.get());
                return;
            }
            server.opened();
            server.when_quiet(quiet_before_release, release_interval, [] {
                auto released = qx::app::release_start_up_pages();
                spdlog::debug("{} KiB of start-up mappings given back", released / 1024);
            });
            spdlog::info("quorvex {} ready on port {} in {:.1f} ms (data in {}, web UI from {})",
                         qx::app::service_version, config.port, milliseconds_since(started),
                         config.data_dir.string(), config.frontend_dir.string());
        });
    g_main_loop_run(loop.get());

    // A handler blocked on the network must not hold the exit up past the deadline.
    std::thread([] {
        std::this_thread::sleep_for(exit_deadline);
        spdlog::warn("workers still busy at shutdown; exiting");
        spdlog::shutdown();
        _exit(0);
    }).detach();
    ctx.processes.terminate_all(children_grace);
    return exit_code;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << qx::app::usage_text() << qx::cli::commands_usage();
        return 0;
    }
    set_up_logging();
    if (!arguments.empty() && qx::cli::is_command(arguments[0]))
        return qx::cli::run_command(arguments, executable_path(argv[0]));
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
