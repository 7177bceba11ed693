#include "shell/services.h"

#include "shell/gobject_ptr.h"
#include "shell/runtime.h"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <regex>

namespace orvanta::shell {

namespace {

constexpr const char* updater_unavailable = "updater not available yet";

CommandResult open_url(const Json& args) {
    Status opened = open_with_system_handler(args["url"].get<std::string>());
    if (!opened) return Error{opened.error()};
    return Json();
}

CommandResult write_clipboard(const Json& args) {
    const auto text = args["text"].get<std::string>();
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                           static_cast<gint>(text.size()));
    return Json();
}

CommandHandler constant(std::string value) {
    return [value = std::move(value)](const Json&) -> CommandResult { return Json(value); };
}

CommandResult updater_not_available(const Json&) {
    return Error{updater_unavailable};
}

} // namespace

bool shell_open_allowed(std::string_view url) {
    static const std::regex pattern(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_search(url.begin(), url.end(), pattern);
}

Status open_with_system_handler(const std::string& url) {
    if (!shell_open_allowed(url)) return Error{"URL not allowed by the shell opener: " + url};
    GError* raw_error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error)) {
        auto error = adopt_unique(raw_error);
        return Error{"failed to open " + url + ": " + error->message};
    }
    return success();
}

void register_shell_services(CommandRegistry& commands, Runtime& runtime,
                             const AppIdentity& identity) {
    commands.add("shell.open", RunsOn::main_thread, {{"url", ArgType::string}}, open_url);
    commands.add("clipboard.writeText", RunsOn::main_thread, {{"text", ArgType::string}},
                 write_clipboard);
    commands.add("process.exit", RunsOn::main_thread, {{"code", ArgType::number}},
                 [&runtime](const Json& args) -> CommandResult {
                     runtime.request_exit(args["code"].get<int>());
                     return Json();
                 });
    commands.add("process.relaunch", RunsOn::main_thread, {},
                 [&runtime](const Json&) -> CommandResult {
                     runtime.request_exit(restart_exit_code);
                     return Json();
                 });
    // The updater issue replaces these two with the real check and installation.
    commands.add("updater.check", RunsOn::worker, {}, updater_not_available);
    commands.add("updater.downloadAndInstall", RunsOn::worker, {}, updater_not_available);
    commands.add("app.getName", RunsOn::main_thread, {}, constant(identity.name));
    commands.add("app.getVersion", RunsOn::main_thread, {}, constant(identity.version));
    commands.add("app.getIdentifier", RunsOn::main_thread, {}, constant(identity.identifier));
}

} // namespace orvanta::shell
