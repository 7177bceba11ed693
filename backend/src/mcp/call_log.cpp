/*
 * Masks secret-looking arguments in tool-call records and keeps the records in a mutex-guarded
 * deque, newest at the front, trimmed to a fixed capacity. add masks before it stores a record,
 * and list turns the records into a JSON array for display.
 */
#include "mcp/call_log.h"

#include "common/ascii.h"
#include "store/secret_fields.h"

namespace qx::mcp {
namespace {

// Beyond the usual secret names, the deploy form's password fields ("ssh-pass-{step}")
// that ui_fill_form and ui_start_deploy carry.
bool is_secret_argument(std::string_view name) {
    if (store::is_secret_field(name)) return true;
    // Any name containing "pass" in any case counts, so ssh-pass-2, password and passphrase are
    // all masked.
    return ascii_lower(std::string(name)).find("pass") != std::string::npos;
}

} // namespace

nlohmann::json mask_secrets(nlohmann::json arguments) {
    if (arguments.is_object()) {
        for (auto& [name, value] : arguments.items())
            value = is_secret_argument(name) && !value.is_null()
                        ? nlohmann::json(store::kSecretMask)
                        : mask_secrets(std::move(value));
    } else if (arguments.is_array()) {
        for (auto& value : arguments)
            value = mask_secrets(std::move(value));
    }
    return arguments;
}

void CallLog::add(CallRecord record) {
    // Masking runs before the lock is taken, which keeps other threads' wait short.
    record.arguments = mask_secrets(std::move(record.arguments));
    std::lock_guard lock(m_mutex);
    m_records.push_front(std::move(record));
    // Each add grows the deque by one, so dropping the single oldest record at the back keeps the
    // size at the capacity.
    if (m_records.size() > m_capacity) m_records.pop_back();
}

nlohmann::json CallLog::list() {
    std::lock_guard lock(m_mutex);
    auto list = nlohmann::json::array();
    for (const auto& record : m_records) {
        nlohmann::json entry = {{"time", record.time},
                                {"client", record.client},
                                {"tool", record.tool},
                                {"arguments", record.arguments},
                                {"outcome", record.outcome}};
        if (!record.detail.empty()) entry["detail"] = record.detail;
        list.push_back(std::move(entry));
    }
    return list;
}

} // namespace qx::mcp
