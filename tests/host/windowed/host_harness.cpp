// The real host (the same App as orvanta-solution) with an observer that reads the main
// window's page by running script in it, prints what it sees, and closes the window when
// told to. Output lines: "[env] ...", "[page] {state}", "[probe] {bridge results}".
//   HARNESS_CLOSE_WHEN  "backend": after the backend page was probed (default);
//                       "failed": once the failure splash shows
//   HARNESS_CLOSES      number of close requests queued at once (default 1)
//   HARNESS_EXIT_BY_PAGE  1: instead of closing, the page calls process.exit(0) on the bridge
//   HARNESS_FOREIGN     1: before closing, load a page of another origin and probe it
//   HARNESS_TIMING      1: only print "[timing] loaded_at_ns=N" (wall clock) once the backend's
//                       page has loaded, then close; for the start-up benchmark
#include "app.h"

#include <glib.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <set>
#include <string>

namespace {

using orvanta::shell::Window;

constexpr const char* state_script = R"JS(({
  url: location.href,
  status: document.getElementById('splash-status')?.textContent ?? null,
  hint: document.getElementById('splash-hint')?.textContent ?? null,
  spinner: !!document.getElementById('splash-spinner'),
  host: typeof window.__ORVANTA_HOST__,
  backendPage: !!document.getElementById('fake-backend'),
  event: window.__harnessEvent ?? null,
}))JS";

// Runs as an async function body in the page; returns its findings as JSON text.
constexpr const char* probe_script = R"JS(
const host = window.__ORVANTA_HOST__;
const result = { url: location.href, host: typeof host };
const outcome = async (promise) => {
  try { return { resolved: await promise }; } catch (e) { return { rejected: String(e && e.message || e) }; }
};
if (host) {
  result.port = await outcome(host.invoke('get_backend_port'));
  result.apiStatus = await outcome(host.invoke('get_api_status'));
  result.version = await outcome(host.app.getVersion());
  result.identifier = await outcome(host.app.getIdentifier());
  result.unknown = await outcome(host.invoke('no_such_command'));
  result.shellFile = await outcome(host.shell.open('file:///etc/passwd'));
  result.updater = await outcome(host.updater.check());
  host.listen('harness-event', (e) => { window.__harnessEvent = e; });
}
const channel = window.webkit?.messageHandlers?.orvantaHost;
result.forged = channel
  ? await outcome(channel.postMessage({ command: 'get_backend_port', args: {} }))
  : { rejected: 'no channel' };
const frame = document.createElement('iframe');
frame.srcdoc = '<p>frame</p>';
await new Promise((resolve) => { frame.onload = resolve; document.body.appendChild(frame); });
result.frameHost = typeof frame.contentWindow.__ORVANTA_HOST__;
return JSON.stringify(result);
)JS";

std::string env_or(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

void emit_line(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class Observer {
public:
    explicit Observer(std::shared_ptr<orvanta::App> app)
        : m_app(std::move(app)), m_close_when(env_or("HARNESS_CLOSE_WHEN", "backend")),
          m_closes(std::atoi(env_or("HARNESS_CLOSES", "1").c_str())),
          m_foreign(env_or("HARNESS_FOREIGN", "0") == "1"),
          m_timing_only(env_or("HARNESS_TIMING", "0") == "1") {}

    static gboolean tick(gpointer self) {
        static_cast<Observer*>(self)->poll();
        return G_SOURCE_CONTINUE;
    }

private:
    Window* window() {
        auto* runtime = m_app->runtime();
        return runtime ? runtime->find_window(orvanta::main_window_label) : nullptr;
    }

    void poll() {
        Window* main = window();
        // A script can be cut off by a navigation without ever reporting back: give up on it.
        if (m_busy && g_get_monotonic_time() - m_busy_since > 3 * G_USEC_PER_SEC) m_busy = false;
        if (!main || m_busy || m_closing) return;
        if (m_timing_only) return watch_load(main);
        if (!m_env_reported) {
            emit_line(std::string("[env] WEBKIT_DISABLE_DMABUF_RENDERER=") +
                      env_or("WEBKIT_DISABLE_DMABUF_RENDERER", "(unset)"));
            m_env_reported = true;
        }
        set_busy();
        main->evaluate(state_script, [this](orvanta::Result<std::string> state) {
            m_busy = false;
            if (state) on_state(state.value());
        });
    }

    void set_busy() {
        m_busy = true;
        m_busy_since = g_get_monotonic_time();
    }

    void watch_load(Window* main) {
        if (m_watching) return;
        m_watching = true;
        g_signal_connect(main->web_view(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                             const char* uri = webkit_web_view_get_uri(view);
                             if (event != WEBKIT_LOAD_FINISHED || !uri ||
                                 !g_str_has_prefix(uri, "http://127.0.0.1:")) {
                                 return;
                             }
                             timespec now{};
                             clock_gettime(CLOCK_REALTIME, &now);
                             emit_line("[timing] loaded_at_ns=" +
                                       std::to_string(now.tv_sec * 1000000000LL + now.tv_nsec));
                             static_cast<Observer*>(self)->close();
                         }),
                         this);
    }

    void on_state(const std::string& raw) {
        // Key order varies between evaluations: compare a canonical form.
        const std::string json = nlohmann::json::parse(raw).dump();
        if (json != m_last_state) emit_line("[page] " + json);
        m_last_state = json;
        const bool on_app_page = json.find("\"url\":\"app://localhost/") != std::string::npos;
        const bool on_backend = json.find("\"backendPage\":true") != std::string::npos;
        m_event_seen |= json.find("\"event\":{") != std::string::npos;
        const bool on_foreign = json.find("\"url\":\"data:") != std::string::npos;

        if (on_app_page && !m_probed_splash &&
            json.find("\"host\":\"object\"") != std::string::npos) {
            m_probed_splash = true;
            return probe([this] { snapshot(); });
        }
        if (on_backend && !m_probed_backend) {
            m_probed_backend = true;
            return probe([this] { window()->emit("harness-event", R"({"n":1,"text":"ä"})"); });
        }
        const bool backend_done = m_probed_backend && m_event_seen;
        if (backend_done && m_foreign && !m_navigated_foreign) {
            m_navigated_foreign = true;
            window()->navigate("data:text/html,<p>another origin</p>");
            return;
        }
        if (on_foreign && !m_probed_foreign) {
            m_probed_foreign = true;
            return probe();
        }
        const bool ready_to_close =
            m_close_when == "failed"
                ? json.find("\"status\":\"Failed to start backend.\"") != std::string::npos &&
                      json.find("\"spinner\":false") != std::string::npos
                : backend_done && (!m_foreign || m_probed_foreign_done);
        if (ready_to_close) close();
    }

    void probe(std::function<void()> then = {}) {
        set_busy();
        auto* done =
            std::make_unique<std::function<void(std::string)>>([this, then](std::string text) {
                emit_line("[probe] " + text);
                if (window() && window()->uri().starts_with("data:")) m_probed_foreign_done = true;
                m_busy = false;
                if (then) then();
            }).release();
        webkit_web_view_call_async_javascript_function(
            window()->web_view(), probe_script, -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void(std::string)>> done(
                    static_cast<std::function<void(std::string)>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(view), result, &error);
                if (!value) {
                    (*done)(std::string("{\"error\":\"") + error->message + "\"}");
                    g_error_free(error);
                    return;
                }
                char* text = jsc_value_to_string(value);
                (*done)(text);
                g_free(text);
                g_object_unref(value);
            },
            done);
    }

    // Proves the page really paints under Xvfb (software rendering can paint nothing).
    void snapshot() {
        set_busy();
        webkit_web_view_get_snapshot(
            window()->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
            nullptr,
            [](GObject* view, GAsyncResult* result, gpointer self) {
                cairo_surface_t* surface =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
                std::set<std::uint32_t> colours;
                int width = 0, height = 0;
                if (surface) {
                    cairo_surface_flush(surface);
                    width = cairo_image_surface_get_width(surface);
                    height = cairo_image_surface_get_height(surface);
                    const int stride = cairo_image_surface_get_stride(surface);
                    const unsigned char* data = cairo_image_surface_get_data(surface);
                    for (int y = 0; y < height && colours.size() < 64; y += 4) {
                        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
                        for (int x = 0; x < width; x += 4)
                            colours.insert(row[x]);
                    }
                    cairo_surface_destroy(surface);
                }
                emit_line("[snapshot] " + nlohmann::json{{"width", width},
                                                         {"height", height},
                                                         {"colours", colours.size()}}
                                              .dump());
                static_cast<Observer*>(self)->m_busy = false;
            },
            this);
    }

    void close() {
        m_closing = true;
        if (env_or("HARNESS_EXIT_BY_PAGE", "0") == "1") {
            window()->eval("window.__ORVANTA_HOST__.process.exit(0)");
            return;
        }
        // Queued like close clicks arriving in quick succession.
        for (int i = 0; i < m_closes; ++i) {
            g_idle_add(
                [](gpointer self) -> gboolean {
                    if (Window* main = static_cast<Observer*>(self)->window())
                        main->request_close();
                    return G_SOURCE_REMOVE;
                },
                this);
        }
    }

    std::shared_ptr<orvanta::App> m_app;
    std::string m_close_when;
    int m_closes;
    bool m_foreign;
    bool m_timing_only;
    bool m_watching = false;
    std::string m_last_state;
    bool m_event_seen = false;
    gint64 m_busy_since = 0;
    bool m_env_reported = false, m_busy = false, m_closing = false;
    bool m_probed_splash = false, m_probed_backend = false, m_navigated_foreign = false;
    bool m_probed_foreign = false, m_probed_foreign_done = false;
};

} // namespace

int main(int argc, char** argv) {
    auto app = std::make_shared<orvanta::App>(std::vector<std::string>(argv, argv + argc));
    static Observer observer(app);
    g_timeout_add(100, &Observer::tick, &observer);
    app->run();
}
