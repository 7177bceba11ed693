/*
 * Builds a GTK top-level window around one WebKit web view and routes the window's and view's
 * signals to static callbacks that receive `this` as user data. Closes go through the runtime's
 * close_requested and destroyed callbacks. Loads and downloads go through the optional navigation
 * and download handlers. Script results and downloads carry heap state through C callbacks, and
 * finish_evaluation and forget_download free that state. on_destroy nulls the widget pointers, so
 * every later call treats the window as closed. The destructor disconnects its handlers before
 * destroying the widget, so no callback reaches a Window that is going away.
 */
#include "shell/window.h"

#include "shell/bridge_script.h"

namespace orvanta::shell {

namespace {

void finish_evaluation(GObject* view, GAsyncResult* result, gpointer data) {
    // Takes back ownership of the callback that evaluate released, so the callback is freed on
    // both the error and the success path.
    std::unique_ptr<std::function<void(Result<std::string>)>> done(
        static_cast<std::function<void(Result<std::string>)>*>(data));
    GError* raw_error = nullptr;
    auto value = adopt_gref(
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &raw_error));
    if (!value) {
        auto error = adopt_unique(raw_error);
        (*done)(Error{error ? error->message : "script failed"});
        return;
    }
    auto json = adopt_unique(jsc_value_to_json(value.get(), 0));
    (*done)(std::string(json ? json.get() : "null"));
}

// One download in flight: its handlers and whether it failed ("finished" follows "failed").
struct DownloadState {
    // A copy of the window's handlers, so a later set_download_handler does not change a download
    // already in flight.
    DownloadHandler handler;
    std::string url;
    bool failed = false;
};

// Destroy notify of the "finished" connection. It runs when that handler is disconnected, at the
// latest when the download object goes away, and it frees the state shared by all three handlers.
void forget_download(gpointer state, GClosure*) {
    delete static_cast<DownloadState*>(state);
}

// Returning TRUE keeps the destination set here and stops other handlers. FALSE leaves the choice
// to the web view.
gboolean on_decide_destination(WebKitDownload* download, gchar*, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    const auto destination = state->handler.requested(state->url);
    if (!destination) return FALSE; // the web view's default destination
    // The GTK 3 API takes a file URI here.
    auto uri = adopt_unique(g_filename_to_uri(destination->c_str(), nullptr, nullptr));
    // A path that cannot be turned into a file URI, such as a relative one, falls back to the
    // default destination.
    if (!uri) return FALSE;
    webkit_download_set_destination(download, uri.get());
    return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
    static_cast<DownloadState*>(data)->failed = true;
}

void on_download_finished(WebKitDownload* download, gpointer data) {
    auto* state = static_cast<DownloadState*>(data);
    std::optional<std::string> path;
    // The destination is a URI. It is turned back into a local path when possible, and is
    // otherwise passed on unchanged. When no destination was set, the path is empty.
    if (const char* destination = webkit_download_get_destination(download)) {
        auto file = adopt_unique(g_filename_from_uri(destination, nullptr, nullptr));
        path = file ? std::string(file.get()) : std::string(destination);
    }
    // Success is reported only when no "failed" signal came before.
    state->handler.finished(state->url, path, !state->failed);
}

} // namespace

Window::Window(const WindowConfig& config, WindowServices services)
    : m_label(config.label), m_services(std::move(services)),
      m_content(adopt_gref(webkit_user_content_manager_new())) {
    // The bridge is created before the view and attached right after the view, so it is in place
    // before the first load_uri.
    m_bridge =
        std::make_unique<Bridge>(m_services.commands, m_services.origins, m_services.bridge_secret);
    m_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(m_window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), config.width, config.height);
    GdkGeometry geometry{};
    geometry.min_width = config.min_width;
    geometry.min_height = config.min_height;
    // Only the minimum size is hinted; the default size above stays resizable.
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    if (config.icon) gtk_window_set_icon(GTK_WINDOW(m_window), config.icon);

    // Created through g_object_new because both the shared web context and this window's content
    // manager are construct-time properties.
    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_services.context,
                                          "user-content-manager", m_content.get(), nullptr));
    m_bridge->attach(m_view);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));

    // delete-event lets close_requested hold a close back. destroy clears the pointers and tells
    // the runtime.
    g_signal_connect(m_window, "delete-event", G_CALLBACK(&Window::on_delete), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(&Window::on_destroy), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(&Window::on_decide_policy), this);
    // The voice tools record from the microphone: WebKit offers capture only when enabled,
    // and asks the embedder for each use.
    webkit_settings_set_enable_media_stream(webkit_web_view_get_settings(m_view), TRUE);
    g_signal_connect(m_view, "permission-request", G_CALLBACK(&Window::on_permission_request),
                     this);
    // Files dropped from the desktop reach the page as paths it can read through the host.
    m_drops = std::make_unique<FileDropWatch>(
        GTK_WIDGET(m_view), [this](const std::string& payload) { emit("drag-drop", payload); });

    // The first load starts after every signal is connected, so it already passes through
    // on_decide_policy.
    webkit_web_view_load_uri(m_view, config.url.c_str());
    gtk_widget_show_all(m_window);
}

// When m_window is null the widgets were already destroyed, and only the owned helpers are
// released.
Window::~Window() {
    m_bridge.reset(); // unregisters the message handler while the content manager lives
    m_drops.reset();
    if (m_window) {
        // Handlers are disconnected first, so the destroy that follows does not call on_destroy
        // and services.destroyed for a Window that is already being torn down.
        g_signal_handlers_disconnect_by_data(m_window, this);
        g_signal_handlers_disconnect_by_data(m_view, this);
        gtk_widget_destroy(m_window);
    }
}

// Empty when the window is closed or nothing has been loaded.
std::string Window::uri() const {
    const char* uri = m_view ? webkit_web_view_get_uri(m_view) : nullptr;
    return uri ? uri : "";
}

void Window::navigate(const std::string& url) {
    if (m_view) webkit_web_view_load_uri(m_view, url.c_str());
}

// Nothing happens on a closed window, and script errors are dropped.
void Window::eval(const std::string& script) {
    if (!m_view) return;
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void Window::evaluate(const std::string& script, std::function<void(Result<std::string>)> done) {
    // On a closed window, done runs at once with an error. Otherwise it runs later from
    // finish_evaluation, which takes ownership of heap_done.
    if (!m_view) return done(Error{"the window is closed"});
    auto* heap_done =
        std::make_unique<std::function<void(Result<std::string>)>>(std::move(done)).release();
    webkit_web_view_evaluate_javascript(m_view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        finish_evaluation, heap_done);
}

void Window::emit(const std::string& event, const std::string& payload_json) {
    // Payloads can carry local paths: only pages that may use the bridge receive them.
    if (!m_bridge->allows_page(uri())) return;
    eval(emit_script(event, payload_json));
}

void Window::handle_download(WebKitDownload* download) {
    // Unless both handlers are set, no signal is connected and the web view handles the download
    // on its own.
    if (!m_downloads.requested || !m_downloads.finished) return;
    const char* url = webkit_uri_request_get_uri(webkit_download_get_request(download));
    // The state travels with the signal that outlives the others, and goes with the download.
    auto* state =
        std::make_unique<DownloadState>(DownloadState{m_downloads, url ? url : ""}).release();
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), state);
    g_signal_connect_data(download, "finished", G_CALLBACK(on_download_finished), state,
                          forget_download, GConnectFlags(0));
}

void Window::request_close() {
    // Same path as the title bar's close button: delete-event first, destroy if not held.
    if (m_window) gtk_window_close(GTK_WINDOW(m_window));
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    // TRUE stops GTK's default handler, so the window stays open and no destroy follows.
    return window->m_services.close_requested(window->m_label) ? TRUE : FALSE;
}

// The view is a child of the window and goes with it, so both pointers are cleared before the
// runtime hears of it.
void Window::on_destroy(GtkWidget*, gpointer self) {
    auto* window = static_cast<Window*>(self);
    window->m_window = nullptr;
    window->m_view = nullptr;
    window->m_services.destroyed(window->m_label);
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                  WebKitPolicyDecisionType type, gpointer self) {
    auto* window = static_cast<Window*>(self);
    // New-window requests (window.open, target links) go through the same decision.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE || !window->m_navigation) {
        return FALSE; // the web view's default decision
    }
    auto* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // The handler gets the target URI, or an empty string when the request has none. TRUE after
    // ignore tells WebKit that the decision is made.
    if (window->m_navigation(uri ? uri : "")) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
}

gboolean Window::on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                       gpointer self) {
    auto* window = static_cast<Window*>(self);
    // The microphone, for the application's own pages only; a camera, or any page of another
    // origin, is refused. Other requests keep WebKit's default (refused).
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    const char* uri = webkit_web_view_get_uri(view);
    // Example: a request for audio only from a page whose URI origins allows is granted. Audio
    // with video is denied, and so is audio from any other page.
    const bool microphone_only = webkit_user_media_permission_is_for_audio_device(media) &&
                                 !webkit_user_media_permission_is_for_video_device(media) &&
                                 !webkit_user_media_permission_is_for_display_device(media);
    if (microphone_only && uri && window->m_services.origins.allows(uri))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    // Every media request is answered here, so TRUE stops WebKit from applying its default.
    return TRUE;
}

} // namespace orvanta::shell
