#include "shell/bridge.h"

#include "shell/bridge_script.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"
#include "shell/tasks.h"

#include <spdlog/spdlog.h>
#include <sys/random.h>

#include <array>
#include <memory>

namespace orvanta::shell {

namespace {

// A JSON text; bytes travel as Base64 in "bytes", which the page script turns into a Uint8Array
// (a JSON array of numbers would cost several times the file in memory on both sides).
std::string reply_envelope(const CommandResult& result) {
    if (result.ok() && result.value().is_binary()) {
        const auto& bytes = result.value().get_binary();
        auto encoded = adopt_unique(g_base64_encode(bytes.data(), bytes.size()));
        return std::string(R"({"ok":true,"bytes":")") + encoded.get() + "\"}";
    }
    Json envelope = result.ok() ? Json{{"ok", true}, {"value", result.value()}}
                                : Json{{"ok", false}, {"error", result.error()}};
    return envelope.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A pending answer to one message; the reply must be used on the main thread.
class PendingReply {
public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : m_reply(webkit_script_message_reply_ref(reply)), m_context(ref_gref(context)) {}
    ~PendingReply() { webkit_script_message_reply_unref(m_reply); }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void send(const CommandResult& result) {
        const std::string text = reply_envelope(result);
        auto value = adopt_gref(jsc_value_new_string(m_context.get(), text.c_str()));
        webkit_script_message_reply_return_value(m_reply, value.get());
    }

    // Rejects the page's postMessage promise itself: for messages that are not ours.
    void refuse(const std::string& text) {
        webkit_script_message_reply_return_error_message(m_reply, text.c_str());
    }

private:
    WebKitScriptMessageReply* m_reply;
    GRef<JSCContext> m_context;
};

bool same_secret(const std::string& given, const std::string& expected) {
    // Constant time, so the secret cannot be guessed byte by byte from reply timing.
    if (given.size() != expected.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < given.size(); ++i)
        difference |= given[i] ^ expected[i];
    return difference == 0;
}

Json parse_message(JSCValue* message) {
    auto text = adopt_unique(jsc_value_to_json(message, 0));
    if (!text) return Json();
    return Json::parse(text.get(), nullptr, false);
}

void run_command(const Command& command, Json args, std::shared_ptr<PendingReply> reply) {
    if (command.runs_on == RunsOn::main_thread) {
        reply->send(command.handler(args));
        return;
    }
    // The reply is WebKit's and may only be released on the main thread: the worker hands its
    // reference on to the main-thread dispatch instead of keeping a copy of its own.
    spawn_task(
        [handler = command.handler, args = std::move(args), reply = std::move(reply)]() mutable {
            auto result = std::make_shared<CommandResult>(Error{"background task failed"});
            try {
                *result = handler(args);
            } catch (const std::exception& error) {
                // The page's promise must settle even when the worker cannot finish.
                spdlog::error("Command failed on its worker: {}", error.what());
            }
            dispatch_to_main([reply = std::move(reply), result] { reply->send(*result); });
        });
}

} // namespace

std::string make_bridge_secret() {
    std::array<unsigned char, 32> bytes{};
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("no randomness available for the bridge secret");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0x0f];
    }
    return hex;
}

Bridge::Bridge(const CommandRegistry& commands, OriginPolicy policy, std::string secret)
    : m_commands(commands), m_policy(policy), m_secret(std::move(secret)) {}

Bridge::~Bridge() {
    if (!m_manager) return;
    g_signal_handler_disconnect(m_manager, m_handler_id);
    webkit_user_content_manager_unregister_script_message_handler(m_manager, bridge_handler_name);
    webkit_user_content_manager_remove_all_scripts(m_manager);
}

void Bridge::attach(WebKitWebView* view) {
    m_view = view;
    m_manager = webkit_web_view_get_user_content_manager(view);

    auto patterns = m_policy.injection_patterns();
    std::vector<const char*> allow_list;
    for (const auto& pattern : patterns)
        allow_list.push_back(pattern.c_str());
    allow_list.push_back(nullptr);
    const std::string source = bridge_script(m_secret, m_policy.origins());
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list.data(), nullptr);
    webkit_user_content_manager_add_script(m_manager, script);
    webkit_user_script_unref(script);

    const std::string signal =
        std::string("script-message-with-reply-received::") + bridge_handler_name;
    m_handler_id =
        g_signal_connect(m_manager, signal.c_str(), G_CALLBACK(&Bridge::on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        m_manager, bridge_handler_name, nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
    static_cast<Bridge*>(self)->handle(message, reply);
    return TRUE;
}

void Bridge::handle(JSCValue* message, WebKitScriptMessageReply* raw_reply) {
    auto reply = std::make_shared<PendingReply>(raw_reply, jsc_value_get_context(message));
    const Json parsed = parse_message(message);
    const bool well_formed = parsed.is_object() && parsed.value("secret", Json()).is_string() &&
                             parsed.value("command", Json()).is_string();
    if (!well_formed || !same_secret(parsed["secret"].get<std::string>(), m_secret)) {
        // A frame without the secret: not our script, so not a page we answer.
        spdlog::warn("Dropped a host message without the bridge secret");
        reply->refuse("not allowed");
        return;
    }
    const std::string name = parsed["command"].get<std::string>();
    const char* page = webkit_web_view_get_uri(m_view);
    if (!page || !m_policy.allows(page)) {
        spdlog::warn("Refused command {} from page {}", name, page ? page : "(none)");
        reply->send(Error{"command " + name + " not allowed on this page"});
        return;
    }
    const Command* command = m_commands.find(name);
    if (!command) {
        reply->send(Error{"command " + name + " not found"});
        return;
    }
    Json args = parsed.value("args", Json::object());
    if (auto problem = check_arguments(name, *command, args); !problem.empty()) {
        reply->send(Error{problem});
        return;
    }
    run_command(*command, std::move(args), std::move(reply));
}

} // namespace orvanta::shell
