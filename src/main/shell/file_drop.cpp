#include "shell/file_drop.h"

#include "shell/gobject_ptr.h"

#include <nlohmann/json.hpp>

namespace orvanta::shell {

std::vector<std::string> dropped_paths(std::string_view uri_list) {
    std::vector<std::string> paths;
    while (!uri_list.empty()) {
        const auto end = uri_list.find('\n');
        std::string line(uri_list.substr(0, end));
        uri_list.remove_prefix(end == std::string_view::npos ? uri_list.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line.front() == '#') continue; // comments are allowed in the list
        if (auto path = adopt_unique(g_filename_from_uri(line.c_str(), nullptr, nullptr)))
            paths.emplace_back(path.get());
    }
    return paths;
}

std::string drop_payload(const std::vector<std::string>& paths, int x, int y) {
    return nlohmann::json{{"paths", paths}, {"position", {{"x", x}, {"y", y}}}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
}

FileDropWatch::FileDropWatch(GtkWidget* view, std::function<void(const std::string&)> dropped)
    : m_view(ref_gref(view)), m_dropped(std::move(dropped)) {
    // Connected before the web view's own handlers run (both signals run theirs last).
    g_signal_connect(view, "drag-data-received", G_CALLBACK(&FileDropWatch::on_data), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(&FileDropWatch::on_drop), this);
}

FileDropWatch::~FileDropWatch() {
    g_signal_handlers_disconnect_by_data(m_view.get(), this);
}

// The web view asks for the data while the drag moves (for the page's dragenter) and again on
// the drop: remember the latest list, and report it once the drop has happened.
void FileDropWatch::on_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint,
                            guint, gpointer self) {
    auto* watch = static_cast<FileDropWatch*>(self);
    gchar** uris = data ? gtk_selection_data_get_uris(data) : nullptr;
    if (!uris) return;
    std::string list;
    for (gchar** uri = uris; *uri; ++uri)
        list.append(*uri).push_back('\n');
    g_strfreev(uris);
    watch->m_paths = dropped_paths(list);
    if (watch->m_dropping) {
        watch->m_dropping = false;
        if (!watch->m_paths.empty())
            watch->m_dropped(drop_payload(watch->m_paths, watch->m_x, watch->m_y));
    }
}

gboolean FileDropWatch::on_drop(GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer self) {
    auto* watch = static_cast<FileDropWatch*>(self);
    watch->m_x = x;
    watch->m_y = y;
    if (watch->m_paths.empty()) {
        watch->m_dropping = true; // the data is still to come
    } else {
        watch->m_dropped(drop_payload(watch->m_paths, x, y));
        watch->m_paths.clear();
    }
    return FALSE; // the web view goes on with the page's own drop
}

} // namespace orvanta::shell
