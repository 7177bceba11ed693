/*
 * Lets a worker thread wait on a native save chooser that is shown on the GTK main thread. Each
 * call creates an OpenDialog holding a promise, gives it to main-thread work that builds and shows
 * the chooser, and blocks on the promise's future. The response handler takes ownership back,
 * reads the chosen file name on accept and fulfils the promise. When the handler returns, the
 * OpenDialog is freed and the chooser with it.
 */
#include "file_dialogs.h"

#include "downloads.h"
#include "shell/gobject_ptr.h"
#include "shell/main_thread.h"

#include <future>
#include <memory>

namespace fs = std::filesystem;

namespace orvanta {

namespace {

using Answer = std::optional<fs::path>;

// Lives until the chooser answers; owns the chooser and the waiting worker's promise.
struct OpenDialog {
    shell::GRef<GtkFileChooserNative> chooser;
    std::promise<Answer> answer;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
    // Takes back the ownership that went with the signal connection, so the dialog and its chooser
    // are freed when this handler returns.
    std::unique_ptr<OpenDialog> open(static_cast<OpenDialog*>(data));
    // The data pointer is freed at the end of this handler, so no later signal may reach it.
    g_signal_handlers_disconnect_by_data(native, data);
    Answer chosen;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The returned file name is newly allocated; adopting it frees it. A null name leaves the
        // answer empty.
        auto name = shell::adopt_unique(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native)));
        if (name) chosen = fs::path(name.get());
    }
    // Any response other than accept, such as cancel or closing the window, answers nothing.
    open->answer.set_value(std::move(chosen));
}

void show_chooser(const SaveDialogRequest& request, GtkWindow* parent,
                  std::unique_ptr<OpenDialog> open) {
    // Holding the chooser in the OpenDialog keeps it alive while it is shown, until the response
    // arrives.
    open->chooser = shell::adopt_gref(gtk_file_chooser_native_new(
        "Save File", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel"));
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(open->chooser.get());
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (auto downloads = user_download_dir()) {
        gtk_file_chooser_set_current_folder(chooser, downloads->c_str());
    }
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
    if (request.filter) {
        GtkFileFilter* filter = gtk_file_filter_new(); // floating: the chooser takes it
        gtk_file_filter_set_name(filter, request.filter->name.c_str());
        gtk_file_filter_add_pattern(filter, request.filter->pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
    }
    GtkNativeDialog* native = GTK_NATIVE_DIALOG(open->chooser.get());
    // Ownership of the OpenDialog now goes with the signal connection until the response handler
    // reclaims it.
    g_signal_connect(native, "response", G_CALLBACK(on_response), open.release());
    gtk_native_dialog_show(native);
}

} // namespace

SaveDialog native_save_dialog(std::function<GtkWindow*()> parent) {
    return [parent = std::move(parent)](const SaveDialogRequest& request) -> Answer {
        auto open = std::make_unique<OpenDialog>();
        std::future<Answer> answer = open->answer.get_future();
        // Main-thread work must be copyable: the dialog travels in a shared holder.
        auto holder = std::make_shared<std::unique_ptr<OpenDialog>>(std::move(open));
        shell::dispatch_to_main([request, parent, holder] {
            // The parent is looked up here, on the main thread, at the moment the chooser is
            // shown.
            show_chooser(request, parent ? parent() : nullptr, std::move(*holder));
        });
        // Blocks this worker until the response handler sets the answer. If the chooser never
        // responds, the worker waits indefinitely.
        return answer.get();
    };
}

} // namespace orvanta
