// The real host (the same App as orvanta-solution) with an observer that reads the main
// window's page by running script in it, prints what it sees, and closes the window when
// told to. Output lines: "[env] ...", "[page] {state}", "[probe] {bridge results}".
//   HARNESS_CLOSE_WHEN  "backend": after the backend page was probed (default);
//                       "failed": once the failure splash shows
//   HARNESS_CLOSES      number of close requests queued at once (default 1)
//   HARNESS_EXIT_BY_PAGE  1: instead of closing, the page calls process.exit(0) on the bridge
//   HARNESS_SIGNAL      "HUP", "QUIT" or "KILL": instead of closing, the harness sends itself
//                       that signal
//   HARNESS_DROP        a file path: once the backend page was probed (and before any
//                       script), drag that file from a small window of the harness onto the
//                       main window's web view with the real pointer, as a user would
//   HARNESS_SECOND_LAUNCH 1: once the backend page was probed (and before any script), launch
//                       the same program again with the same arguments and wait for it; its
//                       output lines are printed as "[second] {line}", then "[second-exit] N"
//   HARNESS_FOREIGN     1: before closing, load a page of another origin and probe it
//   HARNESS_TIMING      1: only print "[timing] loaded_at_ns=N" (wall clock) once the backend's
//                       page has loaded, then close; for the start-up benchmark
//   HARNESS_CLOSE_WHEN  "catalogue": after the backend page was probed and shows solution cards
//   HARNESS_SCRIPT      file with the body of an async function run once on the backend page
//                       (first instance only); prints "[script] {its result}" before closing
//   HARNESS_AWAIT_RELOAD  1: after the script, also wait for the backend page to load again
//   HARNESS_FINALLY     file with the body of an async function run once HARNESS_SCRIPT's result
//                       was printed (first instance only); prints "[finally] {its result}".
//                       For a step that ends the page or the process (a relaunch)
//   HARNESS_PREPARE     file with the body of an async function run once on the backend page
//                       before HARNESS_SCRIPT (first instance only); prints "[prepare] {its
//                       result}", reloads the page and waits for its catalogue again, so the
//                       script sees what the prepared page keeps (stored settings)
//   HARNESS_PROCESSES   text: when closing, print "[processes] [...]" with the command lines of
//                       the live processes (of the harness's pid namespace, where it has one)
//                       that contain it
//   HARNESS_DIALOGS     answers for the file choosers and overwrite questions that appear, in
//                       order: "accept", "accept:<name>" (type a name first), "cancel",
//                       "replace"; each prints "[dialog] {what it showed}" first
//   HARNESS_SNAPSHOTS   a directory: when the page sets its title to "snapshot:NAME" (NAME of
//                       letters, digits and dashes), the visible page is saved there as
//                       NAME.png, "[snapshot-saved] NAME" is printed and the title becomes
//                       "saved:NAME" (a script waits for that before going on)
//   HARNESS_MOCK_MEDIA  1: WebKit's mock capture devices stand in for a microphone
// Every instance prints "[argv] [...]" and "[generation] N" at start; a relaunched instance
// has the next generation.
#include "app.h"

#include <gdk/gdkx.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <X11/extensions/XTest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

using orvanta::shell::Window;

constexpr const char* state_script = R"JS(({
  url: location.href,
  status: document.getElementById('splash-status')?.textContent ?? null,
  hint: document.getElementById('splash-hint')?.textContent ?? null,
  spinner: !!document.getElementById('splash-spinner'),
  host: typeof window.__ORVANTA_HOST__,
  backendPage: !!document.getElementById('fake-backend') ||
    (location.href.startsWith('http://127.0.0.1:') && document.readyState === 'complete'),
  cards: document.querySelectorAll('#content-area .solution-card[data-solution-id]').length,
  event: window.__harnessEvent ?? null,
  drop: window.__harnessDrop ?? null,
}))JS";

// What the page sees of a drop: the host's event and its own drag events.
constexpr const char* drop_watch_script = R"JS(
window.__harnessDrop = { host: null, dragenter: 0 };
window.__ORVANTA_HOST__.listen('drag-drop', (e) => { window.__harnessDrop.host = e.payload; });
document.addEventListener('dragenter', () => { window.__harnessDrop.dragenter += 1; });
)JS";

// Drags a file with the X server's test pointer from a small source window onto the point
// (x, y) of the main window, in small steps over the main loop.
class FileDragger {
public:
    explicit FileDragger(std::string path)
        : m_uri(g_filename_to_uri(path.c_str(), nullptr, nullptr)) {}
    ~FileDragger() { g_free(m_uri); }

    void start(std::function<void()> done) {
        m_done = std::move(done);
        m_source = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_window_move(GTK_WINDOW(m_source), source_x, source_y);
        gtk_window_resize(GTK_WINDOW(m_source), 80, 80);
        gtk_drag_source_set(m_source, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
        gtk_drag_source_add_uri_targets(m_source);
        g_signal_connect(m_source, "drag-data-get", G_CALLBACK(&FileDragger::give_data), this);
        gtk_widget_show_all(m_source);
        g_timeout_add(60, &FileDragger::step, this);
    }

private:
    static constexpr int source_x = 1400, source_y = 100, target_x = 640, target_y = 400;

    static gboolean step(gpointer self) { return static_cast<FileDragger*>(self)->next(); }

    static void give_data(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint,
                          gpointer self) {
        gchar* uris[] = {static_cast<FileDragger*>(self)->m_uri, nullptr};
        gtk_selection_data_set_uris(data, uris);
    }

    gboolean next() {
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        const int tick = m_tick++;
        constexpr int settle = 10, press = 12, moves = 30, release = press + moves + 10;
        if (tick < settle) return G_SOURCE_CONTINUE; // the source window gets mapped
        if (tick == settle) XTestFakeMotionEvent(display, -1, source_x + 40, source_y + 40, 0);
        if (tick == press) XTestFakeButtonEvent(display, 1, True, 0);
        if (tick > press && tick <= press + moves) {
            const int i = tick - press;
            XTestFakeMotionEvent(display, -1,
                                 source_x + 40 + (target_x - source_x - 40) * i / moves,
                                 source_y + 40 + (target_y - source_y - 40) * i / moves, 0);
        }
        if (tick > press + moves && tick < release) // a few moves on the spot for the target
            XTestFakeMotionEvent(display, -1, target_x + tick % 2, target_y, 0);
        if (tick == release) XTestFakeButtonEvent(display, 1, False, 0);
        XFlush(display);
        if (tick < release + 20) return G_SOURCE_CONTINUE;
        gtk_widget_destroy(m_source);
        m_done();
        return G_SOURCE_REMOVE;
    }

    gchar* m_uri;
    GtkWidget* m_source = nullptr;
    int m_tick = 0;
    std::function<void()> m_done;
};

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

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Command lines (arguments joined by spaces) of the live processes containing `text`.
nlohmann::json processes_matching(const std::string& text) {
    nlohmann::json found = nlohmann::json::array();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read_text(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.substr(close + 2, 1) == "Z") continue;
        std::string command = read_text(entry.path() / "cmdline");
        std::replace(command.begin(), command.end(), '\0', ' ');
        while (!command.empty() && command.back() == ' ')
            command.pop_back();
        if (command.find(text) != std::string::npos) found.push_back(command);
    }
    return found;
}

std::deque<std::string> split_answers(const std::string& list) {
    std::deque<std::string> answers;
    std::stringstream stream(list);
    for (std::string answer; std::getline(stream, answer, ',');) {
        if (!answer.empty()) answers.push_back(answer);
    }
    return answers;
}

// Answers the save dialogs and overwrite questions the host shows, as a user would.
class DialogAnswerer {
public:
    explicit DialogAnswerer(std::deque<std::string> answers) : m_answers(std::move(answers)) {}

    static gboolean tick(gpointer self) {
        static_cast<DialogAnswerer*>(self)->answer_visible();
        return G_SOURCE_CONTINUE;
    }

private:
    // One dialog per tick: answering can close or open other windows.
    void answer_visible() {
        GList* toplevels = gtk_window_list_toplevels();
        for (GList* item = toplevels; item; item = item->next)
            g_object_ref(item->data);
        for (GList* item = toplevels; item; item = item->next) {
            auto* window = GTK_WINDOW(item->data);
            if (!gtk_widget_get_visible(GTK_WIDGET(window)) ||
                g_object_get_data(G_OBJECT(window), answered_key)) {
                continue;
            }
            if (GTK_IS_FILE_CHOOSER_DIALOG(window)) {
                answer_chooser(window);
                break;
            }
            if (GTK_IS_MESSAGE_DIALOG(window)) {
                answer_question(window);
                break;
            }
        }
        g_list_free_full(toplevels, g_object_unref);
    }

    static void mark_answered(GtkWindow* window) {
        g_object_set_data(G_OBJECT(window), answered_key, GINT_TO_POINTER(1));
    }
    static constexpr const char* answered_key = "harness-answered";

    std::string next_answer() {
        if (m_answers.empty()) return "cancel";
        std::string answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }

    void answer_chooser(GtkWindow* window) {
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(window);
        char* folder = gtk_file_chooser_get_current_folder(chooser);
        // The starting folder is set asynchronously: give it a moment to arrive.
        if (!folder && ++m_waited < 30) return;
        m_waited = 0;
        char* name = gtk_file_chooser_get_current_name(chooser);
        nlohmann::json filters = nlohmann::json::array();
        GSList* list = gtk_file_chooser_list_filters(chooser);
        for (GSList* filter = list; filter; filter = filter->next)
            filters.push_back(gtk_file_filter_get_name(GTK_FILE_FILTER(filter->data)));
        g_slist_free(list);
        const std::string answer = next_answer();
        emit_line("[dialog] " +
                  nlohmann::json{{"kind", "save"},
                                 {"name", name ? name : ""},
                                 {"folder", folder ? folder : ""},
                                 {"filters", filters},
                                 {"confirmsOverwrite",
                                  gtk_file_chooser_get_do_overwrite_confirmation(chooser) == TRUE},
                                 {"hasParent", gtk_window_get_transient_for(window) != nullptr},
                                 {"answer", answer}}
                      .dump());
        g_free(name);
        g_free(folder);
        mark_answered(window);
        if (answer.starts_with("accept:"))
            gtk_file_chooser_set_current_name(chooser, answer.substr(7).c_str());
        gtk_dialog_response(GTK_DIALOG(window), answer.starts_with("accept") ? GTK_RESPONSE_ACCEPT
                                                                             : GTK_RESPONSE_CANCEL);
    }

    void answer_question(GtkWindow* window) {
        const std::string answer = next_answer();
        char* text = nullptr;
        g_object_get(window, "text", &text, nullptr);
        emit_line("[dialog] " + nlohmann::json{{"kind", "question"},
                                               {"text", text ? text : ""},
                                               {"answer", answer}}
                                    .dump());
        g_free(text);
        mark_answered(window);
        gtk_dialog_response(GTK_DIALOG(window),
                            answer == "replace" ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    }

    std::deque<std::string> m_answers;
    int m_waited = 0;
};

class Observer {
public:
    Observer(std::shared_ptr<orvanta::App> app, bool first_instance, std::vector<std::string> args)
        : m_app(std::move(app)), m_args(std::move(args)),
          m_second_launch(first_instance && env_or("HARNESS_SECOND_LAUNCH", "0") == "1"),
          m_close_when(env_or("HARNESS_CLOSE_WHEN", "backend")),
          m_dragger(env_or("HARNESS_DROP", "").empty()
                        ? nullptr
                        : std::make_unique<FileDragger>(env_or("HARNESS_DROP", ""))),
          m_closes(std::atoi(env_or("HARNESS_CLOSES", "1").c_str())),
          m_foreign(env_or("HARNESS_FOREIGN", "0") == "1"),
          m_timing_only(env_or("HARNESS_TIMING", "0") == "1"),
          m_script(first_instance ? env_or("HARNESS_SCRIPT", "") : ""),
          m_finally(first_instance ? env_or("HARNESS_FINALLY", "") : ""),
          m_await_reload(env_or("HARNESS_AWAIT_RELOAD", "0") == "1"),
          m_prepare(first_instance ? env_or("HARNESS_PREPARE", "") : "") {}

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
        count_backend_loads(main);
        prepare_view(main);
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

    // Once: what the test asked of the web view (snapshots on request, mock devices).
    void prepare_view(Window* main) {
        if (m_view_prepared) return;
        m_view_prepared = true;
        if (env_or("HARNESS_MOCK_MEDIA", "0") == "1")
            webkit_settings_set_enable_mock_capture_devices(
                webkit_web_view_get_settings(main->web_view()), TRUE);
        if (env_or("HARNESS_SNAPSHOTS", "").empty()) return;
        g_signal_connect(main->web_view(), "notify::title",
                         G_CALLBACK(+[](WebKitWebView* view, GParamSpec*, gpointer) {
                             const char* title = webkit_web_view_get_title(view);
                             if (title && g_str_has_prefix(title, "snapshot:"))
                                 save_snapshot(view, title + 9);
                         }),
                         this);
    }

    static void save_snapshot(WebKitWebView* view, const std::string& name) {
        const bool valid = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
        });
        if (!valid) return;
        auto* wanted = std::make_unique<std::string>(name).release();
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::string> name(static_cast<std::string*>(data));
                auto* view = WEBKIT_WEB_VIEW(source);
                cairo_surface_t* surface =
                    webkit_web_view_get_snapshot_finish(view, result, nullptr);
                if (surface) {
                    const std::string path = env_or("HARNESS_SNAPSHOTS", "") + "/" + *name + ".png";
                    cairo_surface_write_to_png(surface, path.c_str());
                    cairo_surface_destroy(surface);
                }
                emit_line("[snapshot-saved] " + *name + (surface ? "" : " (failed)"));
                const std::string script = "document.title = 'saved:" + *name + "'";
                webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
            },
            wanted);
    }

    void count_backend_loads(Window* main) {
        if (m_counting) return;
        m_counting = true;
        g_signal_connect(main->web_view(), "load-changed",
                         G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                             const char* uri = webkit_web_view_get_uri(view);
                             if (event == WEBKIT_LOAD_FINISHED && uri &&
                                 g_str_has_prefix(uri, "http://127.0.0.1:")) {
                                 ++static_cast<Observer*>(self)->m_backend_loads;
                             }
                         }),
                         this);
    }

    // The test's script, once, on the backend page; then the close waits for its result.
    void run_script() {
        m_script_started = true;
        m_loads_before_script = m_backend_loads;
        set_busy();
        call_async(read_text(m_script), [this](std::string text) {
            emit_line("[script] " + text);
            if (m_finally.empty()) return finish_script();
            call_async(read_text(m_finally), [this](std::string text) {
                emit_line("[finally] " + text);
                finish_script();
            });
        });
    }

    void finish_script() {
        m_script_done = true;
        m_busy = false;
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
        m_catalogue_seen |= on_backend && json.find("\"cards\":0") == std::string::npos;
        const bool backend_done =
            m_probed_backend && m_event_seen && (m_close_when != "catalogue" || m_catalogue_seen);
        if (backend_done && !m_prepare.empty() && !m_prepare_started) return run_prepare();
        // Prepared: the page loaded again and shows its catalogue once more.
        m_prepared |=
            m_prepare.empty() || (m_prepare_done && m_backend_loads > m_loads_before_prepare &&
                                  on_backend && json.find("\"cards\":0") == std::string::npos);
        if (!m_prepared) return;
        if (backend_done && m_second_launch && !m_second_started) return launch_second();
        if (m_second_launch && !m_second_done) return;
        if (backend_done && m_dragger && !m_drop_started) return start_drop();
        if (m_dragger && !m_drop_done) return;
        if (backend_done && !m_script.empty() && !m_script_started) return run_script();
        const bool script_done =
            m_script.empty() || (m_script_done && (!m_await_reload || reloaded_after_script()));
        if (backend_done && script_done && m_foreign && !m_navigated_foreign) {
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
                : backend_done && script_done && (!m_foreign || m_probed_foreign_done);
        if (ready_to_close) close();
    }

    void start_drop() {
        m_drop_started = true;
        window()->eval(drop_watch_script);
        m_dragger->start([this] { m_drop_done = true; });
    }

    // The same program again, as a user starting the application a second time would.
    void launch_second() {
        m_second_started = true;
        std::vector<const char*> argv{"/proc/self/exe"};
        for (std::size_t i = 1; i < m_args.size(); ++i)
            argv.push_back(m_args[i].c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        GSubprocess* second =
            g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &error);
        if (!second) {
            emit_line(std::string("[second-exit] cannot start: ") + error->message);
            g_error_free(error);
            m_second_done = true;
            return;
        }
        g_subprocess_communicate_utf8_async(
            second, nullptr, nullptr,
            [](GObject* process, GAsyncResult* result, gpointer self) {
                char* out = nullptr;
                g_subprocess_communicate_utf8_finish(G_SUBPROCESS(process), result, &out, nullptr,
                                                     nullptr);
                std::stringstream lines(out ? out : "");
                for (std::string line; std::getline(lines, line);)
                    emit_line("[second] " + line);
                g_free(out);
                emit_line("[second-exit] " +
                          std::to_string(g_subprocess_get_exit_status(G_SUBPROCESS(process))));
                g_object_unref(process);
                static_cast<Observer*>(self)->m_second_done = true;
            },
            this);
    }

    // The preparing script, once; then the page loads again before the test's script runs.
    void run_prepare() {
        m_prepare_started = true;
        set_busy();
        call_async(read_text(m_prepare), [this](std::string text) {
            emit_line("[prepare] " + text);
            m_loads_before_prepare = m_backend_loads;
            m_busy = false;
            if (window()) webkit_web_view_reload(window()->web_view());
            m_prepare_done = true;
        });
    }

    bool reloaded_after_script() const { return m_backend_loads > m_loads_before_script; }

    void probe(std::function<void()> then = {}) {
        set_busy();
        call_async(probe_script, [this, then](std::string text) {
            emit_line("[probe] " + text);
            if (window() && window()->uri().starts_with("data:")) m_probed_foreign_done = true;
            m_busy = false;
            if (then) then();
        });
    }

    // Runs `body` as an async function in the page; `done` gets its result as text (or an
    // {"error"} object when the script failed or the page went away).
    void call_async(const std::string& body, std::function<void(std::string)> then) {
        auto* done = std::make_unique<std::function<void(std::string)>>(std::move(then)).release();
        webkit_web_view_call_async_javascript_function(
            window()->web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* view, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::function<void(std::string)>> done(
                    static_cast<std::function<void(std::string)>*>(data));
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(view), result, &error);
                if (!value) {
                    (*done)(nlohmann::json{{"error", error->message}}.dump());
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
        if (const std::string text = env_or("HARNESS_PROCESSES", ""); !text.empty())
            emit_line("[processes] " +
                      processes_matching(text).dump(-1, ' ', false,
                                                    nlohmann::json::error_handler_t::replace));
        if (const std::string name = env_or("HARNESS_SIGNAL", ""); !name.empty()) {
            const int number = name == "HUP" ? SIGHUP : name == "QUIT" ? SIGQUIT : SIGKILL;
            kill(getpid(), number);
            return;
        }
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
    std::vector<std::string> m_args;
    bool m_second_launch;
    bool m_second_started = false, m_second_done = false;
    std::string m_close_when;
    std::unique_ptr<FileDragger> m_dragger;
    bool m_drop_started = false, m_drop_done = false;
    int m_closes;
    bool m_foreign;
    bool m_timing_only;
    std::string m_script;
    std::string m_finally;
    bool m_await_reload;
    std::string m_prepare;
    bool m_prepare_started = false, m_prepare_done = false, m_prepared = false;
    int m_loads_before_prepare = 0;
    bool m_watching = false, m_counting = false, m_view_prepared = false;
    int m_backend_loads = 0, m_loads_before_script = 0;
    bool m_script_started = false, m_script_done = false, m_catalogue_seen = false;
    std::string m_last_state;
    bool m_event_seen = false;
    gint64 m_busy_since = 0;
    bool m_env_reported = false, m_busy = false, m_closing = false;
    bool m_probed_splash = false, m_probed_backend = false, m_navigated_foreign = false;
    bool m_probed_foreign = false, m_probed_foreign_done = false;
};

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const int generation = std::atoi(env_or("HARNESS_GENERATION", "0").c_str());
    emit_line("[argv] " + nlohmann::json(args).dump());
    emit_line("[generation] " + std::to_string(generation));
    // A relaunch inherits the environment: it sees itself as the next generation.
    g_setenv("HARNESS_GENERATION", std::to_string(generation + 1).c_str(), TRUE);

    auto app = std::make_shared<orvanta::App>(args);
    static Observer observer(app, generation == 0, args);
    static DialogAnswerer answerer(split_answers(env_or("HARNESS_DIALOGS", "")));
    g_timeout_add(100, &Observer::tick, &observer);
    g_timeout_add(100, &DialogAnswerer::tick, &answerer);
    app->run();
}
