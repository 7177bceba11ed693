/*
 * Implements the built-in commands any page may call and registers them on a CommandRegistry, each
 * to run on the main thread. The shell opener passes a URL through a length cap and a scheme check
 * before GLib launches the default handler. process.exit validates its code as a byte and
 * process.relaunch sends the reserved restart code, both through Runtime::request_exit so run
 * events can hold them back. Identity queries answer with strings copied at registration.
 */
#include "shell/services.h"

#include "shell/gobject_ptr.h"
#include "shell/runtime.h"

#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include <cctype>
#include <cstdint>

namespace orvanta::shell {

namespace {

CommandResult open_url(const Json& args) {
    Status opened = open_with_system_handler(args["url"].get<std::string>());
    if (!opened) return Error{opened.error()};
    return Json();
}

CommandResult write_clipboard(const Json& args) {
    const auto text = args["text"].get<std::string>();
    // The clipboard keeps its own copy of the text, so the local string may go at return.
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.c_str(),
                           static_cast<gint>(text.size()));
    return Json();
}

CommandHandler constant(std::string value) {
    // Each call answers with the same captured string as a JSON string.
    return [value = std::move(value)](const Json&) -> CommandResult { return Json(value); };
}

} // namespace

// A plain scan, never a backtracking regex: page-supplied addresses can be any length. Accepts
// exactly what "^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+" would: one of the schemes, a word
// character, then at least one more character that is not a line break.
bool shell_open_allowed(std::string_view url) {
    static constexpr std::string_view prefixes[] = {"mailto:", "tel:", "http://", "https://"};
    for (std::string_view prefix : prefixes) {
        // Prefixes are tried in order and the first match decides; since none is a prefix of
        // another, at most one can match.
        if (!url.starts_with(prefix)) continue;
        const std::string_view rest = url.substr(prefix.size());
        const auto word = [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        };
        return rest.size() >= 2 && word(rest[0]) && rest[1] != '\n' && rest[1] != '\r';
    }
    return false;
}

// An exit status is a byte: anything else (1e300, INT_MAX, 2.5) is refused, not converted.
Result<int> exit_code_argument(const Json& code) {
    // Unsigned and signed JSON integers are checked separately; floats and every other type fall
    // to false. So 300, -1 and 2.5 all fail.
    const bool byte = code.is_number_unsigned() ? code.get<std::uint64_t>() <= 255
                      : code.is_number_integer()
                          ? code.get<std::int64_t>() >= 0 && code.get<std::int64_t>() <= 255
                          : false;
    // get<int> is exact here because the value is already known to lie in 0..255.
    if (byte) return code.get<int>();
    return Error{"invalid args for command process.exit: code must be an integer from 0 to 255"};
}

Status open_with_system_handler(const std::string& url) {
    // The cap comes first, so an oversized URL is refused without scanning it, and its text stays
    // out of the error.
    if (url.size() > max_opened_url_length) {
        return Error{"URL too long for the shell opener: " + std::to_string(url.size()) +
                     " bytes, at most " + std::to_string(max_opened_url_length)};
    }
    if (!shell_open_allowed(url)) return Error{"URL not allowed by the shell opener: " + url};
    GError* raw_error = nullptr;
    // On failure GLib fills raw_error, which adopt_unique then frees.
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
                     auto code = exit_code_argument(args["code"]);
                     if (!code) return Error{code.error()};
                     // Codes are limited to 0..255, so process.exit can never send
                     // restart_exit_code; the command answers null even when the exit is held
                     // back.
                     runtime.request_exit(code.value());
                     return Json();
                 });
    commands.add("process.relaunch", RunsOn::main_thread, {},
                 [&runtime](const Json&) -> CommandResult {
                     // The reserved code makes request_exit relaunch instead of quitting, unless
                     // the event is prevented.
                     runtime.request_exit(restart_exit_code);
                     return Json();
                 });
    // The identity strings are copied into the handlers, so identity need not outlive
    // registration.
    commands.add("app.getName", RunsOn::main_thread, {}, constant(identity.name));
    commands.add("app.getVersion", RunsOn::main_thread, {}, constant(identity.version));
    commands.add("app.getIdentifier", RunsOn::main_thread, {}, constant(identity.identifier));
}

} // namespace orvanta::shell
