// The application: process start, the main window, the run-event handler, and the
// application handle the supervisor works through.
#pragma once

#include "app_handle.h"
#include "commands.h"
#include "shell/runtime.h"
#include "shell/single_instance.h"

#include <memory>
#include <string>
#include <vector>

namespace orvanta {

inline constexpr const char* product_name = "Orvanta Solution";
inline constexpr const char* app_version = "0.4.1";
inline constexpr const char* app_identifier = "com.tembrixstudio.orvanta-solution";
inline constexpr const char* package_name = "orvanta-solution";

// Step 1 of the start: before any GTK or WebKit code, turn the DMA-BUF renderer off unless
// the user chose otherwise.
void prepare_environment();

class App : public AppHandle, public std::enable_shared_from_this<App> {
public:
    explicit App(std::vector<std::string> argv);

    // Logging, leftover sweep, port, application build with the setup hook, then the run
    // loop until the process exits. Does not return.
    [[noreturn]] void run();

    // The runtime once the application is built (main thread); null before.
    shell::Runtime* runtime() { return m_runtime.get(); }

    std::optional<std::filesystem::path> resource_dir() const override;
    std::optional<std::filesystem::path> app_data_dir() const override;
    std::optional<std::filesystem::path> executable_path() const override;
    bool window_exists(const std::string& label) const override;
    void eval(const std::string& label, std::string script) override;
    void navigate(const std::string& label, std::string url) override;
    std::unique_ptr<SidecarChild>
    spawn_sidecar(const std::string& name, const std::vector<std::string>& args, const EnvList& env,
                  std::function<void(SidecarEvent)> on_event, std::string& error) override;

private:
    // Exits at once when another instance runs, after asking it to raise its window.
    void claim_single_instance();
    void raise_main_window();
    void build(std::uint16_t port);
    void setup(std::uint16_t port);
    void create_main_window();
    HostCommandContext host_command_context();
    // Navigation and download policies of the main window.
    void attach_window_policies(shell::Window& window);
    void on_run_event(shell::RunEvent& event);
    void shut_down_gracefully(const char* reason_line);

    std::vector<std::string> m_argv;
    std::unique_ptr<shell::SingleInstance> m_instance;
    std::unique_ptr<shell::Runtime> m_runtime;
};

} // namespace orvanta
