// What the backend supervisor needs from the application: directories, the main window
// (looked up by label each time) and the development launch of the bundled executable.
// The shell layer implements it; tests implement it with fakes.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orvanta {

inline constexpr const char* main_window_label = "main";

// Events of a child started through the development launch.
struct SidecarEvent {
    enum class Kind { stdout_line, stderr_line, error, terminated } kind;
    std::string text;   // the line, error text, or "code: N, signal: M" for termination
};

// A running development-launch child; destroying the handle does not kill the child.
class SidecarChild {
public:
    virtual ~SidecarChild() = default;
    virtual unsigned pid() const = 0;
    virtual void kill() = 0;
};

using EnvList = std::vector<std::pair<std::string, std::string>>;

class AppHandle {
public:
    virtual ~AppHandle() = default;

    // <exe dir>/../lib/orvanta-solution when installed, else the executable's directory.
    virtual std::optional<std::filesystem::path> resource_dir() const = 0;
    // <XDG data home>/com.tembrixstudio.orvanta-solution
    virtual std::optional<std::filesystem::path> app_data_dir() const = 0;
    virtual std::optional<std::filesystem::path> executable_path() const = 0;

    // Window access from any thread; work is dispatched to the GTK main thread.
    virtual bool window_exists(const std::string& label) const = 0;
    virtual void eval(const std::string& label, std::string script) = 0;
    virtual void navigate(const std::string& label, std::string url) = 0;

    // Spawn the bundled external binary `name` (next to the host executable). Events arrive
    // on a background thread until `terminated`. Returns nothing when no command can be made.
    // On failure `error` holds the spawn error text, or stays empty when no command could be
    // made at all (the supervisor then reports "Failed to create sidecar command").
    virtual std::unique_ptr<SidecarChild> spawn_sidecar(
        const std::string& name, const std::vector<std::string>& args, const EnvList& env,
        std::function<void(SidecarEvent)> on_event, std::string& error) = 0;
};

} // namespace orvanta
