// One top-level window holding one web view with the host bridge.
#pragma once

#include "shell/bridge.h"
#include "shell/file_drop.h"
#include "shell/gobject_ptr.h"
#include "supervisor/result.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace orvanta::shell {

struct WindowConfig {
    std::string label;
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    std::string url;
    GdkPixbuf* icon = nullptr; // borrowed; the window keeps its own reference
};

// Everything a window needs from the runtime that creates it.
struct WindowServices {
    WebKitWebContext* context;
    const CommandRegistry& commands;
    OriginPolicy origins;
    std::string bridge_secret;
    std::function<bool(const std::string& label)> close_requested; // true: hold the close back
    std::function<void(const std::string& label)> destroyed;
};

// Decides whether the web view may load `uri` in place; false ignores the navigation.
using NavigationHandler = std::function<bool(const std::string& uri)>;

// Downloads of the window's web view; every download is allowed.
struct DownloadHandler {
    // The destination path for the download of `url`, or nothing for the web view's default.
    std::function<std::optional<std::string>(const std::string& url)> requested;
    std::function<void(const std::string& url, const std::optional<std::string>& path,
                       bool success)>
        finished;
};

class Window {
public:
    Window(const WindowConfig& config, WindowServices services);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& label() const { return m_label; }
    std::string uri() const;

    void navigate(const std::string& url);
    // Runs `script` in the top frame's page; the result is ignored.
    void eval(const std::string& script);
    // Runs `script` and hands its result, serialised as JSON, to `done` on the main thread.
    void evaluate(const std::string& script, std::function<void(Result<std::string>)> done);
    // Delivers `payload_json` to the page's listeners of `event` (allowed pages only).
    void emit(const std::string& event, const std::string& payload_json);
    // The same request as the user's close button: run events may hold it back.
    void request_close();

    void set_navigation_handler(NavigationHandler handler) { m_navigation = std::move(handler); }
    void set_download_handler(DownloadHandler handler) { m_downloads = std::move(handler); }
    // A download the web context started for this window's web view.
    void handle_download(WebKitDownload* download);

    GtkWindow* gtk_window() const { return GTK_WINDOW(m_window); }
    WebKitWebView* web_view() const { return m_view; }

private:
    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                          gpointer self);

    std::string m_label;
    WindowServices m_services;
    GRef<WebKitUserContentManager> m_content;
    std::unique_ptr<Bridge> m_bridge;
    std::unique_ptr<FileDropWatch> m_drops;
    GtkWidget* m_window = nullptr;
    WebKitWebView* m_view = nullptr;
    NavigationHandler m_navigation;
    DownloadHandler m_downloads;
};

} // namespace orvanta::shell
