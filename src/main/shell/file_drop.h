// Files dropped onto a web view from the desktop. The page's own drop events see only File
// objects, without paths; the host adds a "drag-drop" event with the desktop paths and the
// drop position, and the main frame never leaves the application for a dropped file.
#pragma once

#include "shell/gobject_ptr.h"

#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::shell {

// Local paths of the file: URIs in a text/uri-list; other lines and schemes are skipped.
std::vector<std::string> dropped_paths(std::string_view uri_list);

// The "drag-drop" payload: {"paths": [...], "position": {"x": x, "y": y}} (view coordinates).
std::string drop_payload(const std::vector<std::string>& paths, int x, int y);

// Watches `view`'s drags; `dropped` gets the payload of each drop that carries files. The
// web view's own handling (the page's HTML5 drop events) goes on unchanged.
class FileDropWatch {
public:
    FileDropWatch(GtkWidget* view, std::function<void(const std::string& payload)> dropped);
    ~FileDropWatch();
    FileDropWatch(const FileDropWatch&) = delete;
    FileDropWatch& operator=(const FileDropWatch&) = delete;

private:
    static void on_data(GtkWidget* view, GdkDragContext* context, gint x, gint y,
                        GtkSelectionData* data, guint info, guint time, gpointer self);
    static gboolean on_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                            gpointer self);

    GRef<GtkWidget> m_view; // kept alive until the handlers are gone
    std::function<void(const std::string&)> m_dropped;
    std::vector<std::string> m_paths; // of the drag in progress
    bool m_dropping = false;
    int m_x = 0, m_y = 0;
};

} // namespace orvanta::shell
