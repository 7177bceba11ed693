/*
 * ApiAccess forwards a change of its switch to the listener control, and Context either opens its
 * storage at construction or leaves open to a later call.
 */
#include "app/context.h"

#include <filesystem>

#include "store/settings.h"

namespace qx::app {

void ApiAccess::set_enabled(bool enabled) {
    // exchange returns the old value, so setting the current state again calls nothing; m_apply
    // may still be unset.
    if (enabled == m_enabled.exchange(enabled)) return;
    if (m_apply) m_apply(enabled);
}

Context::Context(Config configuration) : Context(std::move(configuration), OpenLater{}) {
    open();
}

Context::Context(Config configuration, OpenLater)
    : config(std::move(configuration)), api_access(config.api_enabled) {}

void Context::open() {
    std::filesystem::create_directories(config.data_dir);
    database = std::make_shared<store::Database>(config.data_dir / "quorvex.db");
    auto stored_editor = store::Settings(*database).get(editor_setting);
    editor_enabled = config.editor_enabled ||
                     (stored_editor && stored_editor->is_boolean() && stored_editor->get<bool>());
}

} // namespace qx::app
