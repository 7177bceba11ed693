#include "shell/single_instance.h"

#include <spdlog/spdlog.h>

#include <stdexcept>

namespace orvanta::shell {

SingleInstance::SingleInstance(const std::string& application_id) : m_id(application_id) {
    // Registration initialises GTK, which would end the process without a display.
    if (!gtk_init_check(nullptr, nullptr)) throw std::runtime_error("cannot open the display");
    m_application =
        adopt_gref(gtk_application_new(application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    g_signal_connect(m_application.get(), "activate", G_CALLBACK(&SingleInstance::on_activate),
                     this);
    GError* raw_error = nullptr;
    if (!g_application_register(G_APPLICATION(m_application.get()), nullptr, &raw_error)) {
        // Another name owner that is not us: run on our own rather than not at all.
        auto error = adopt_unique(raw_error);
        spdlog::warn("Cannot register the application instance: {}", error->message);
    }
}

bool SingleInstance::is_secondary() const {
    return g_application_get_is_registered(G_APPLICATION(m_application.get())) &&
           g_application_get_is_remote(G_APPLICATION(m_application.get()));
}

void SingleInstance::raise_primary() {
    // For a remote instance, running forwards the activation and waits until it is sent.
    g_application_run(G_APPLICATION(m_application.get()), 0, nullptr);
}

void SingleInstance::on_raise_requested(std::function<void()> raise) {
    m_raise = std::move(raise);
}

void SingleInstance::release() {
    GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(m_application.get()));
    if (!bus || is_secondary()) return;
    // Synchronous: the name must be free before the new instance asks for it.
    auto reply = adopt_unique(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", m_id.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        nullptr));
}

void SingleInstance::on_activate(GApplication*, gpointer self) {
    auto* instance = static_cast<SingleInstance*>(self);
    if (instance->m_raise) instance->m_raise();
}

} // namespace orvanta::shell
