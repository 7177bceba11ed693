// The IPC bridge of one web view: the injected host object, the message handler with reply
// and the dispatch of each message to a registered command.
#pragma once

#include "shell/command_registry.h"
#include "shell/origin_policy.h"

#include <webkit2/webkit2.h>

#include <string>

namespace orvanta::shell {

// A fresh random secret (hex) for one process's bridge scripts.
std::string make_bridge_secret();

class Bridge {
public:
    Bridge(const CommandRegistry& commands, OriginPolicy policy, std::string secret);
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Injects the host object into the view's allowed top-frame pages and starts answering
    // their messages. Call once, before the first load.
    void attach(WebKitWebView* view);

    bool allows_page(const std::string& page_uri) const { return m_policy.allows(page_uri); }

private:
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message,
                               WebKitScriptMessageReply* reply, gpointer self);
    void handle(JSCValue* message, WebKitScriptMessageReply* reply);

    const CommandRegistry& m_commands;
    OriginPolicy m_policy;
    std::string m_secret;
    WebKitWebView* m_view = nullptr;
    WebKitUserContentManager* m_manager = nullptr;
    gulong m_handler_id = 0;
};

} // namespace orvanta::shell
