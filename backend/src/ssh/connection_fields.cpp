/*
 * Reads the SSH connection fields of a request into `Credentials`, refusing bad input with HTTP
 * 422. `port_from` validates the port on its own, and `credentials_from` trims the host and user
 * name, checks the host, fills in a default user and copies the password as sent.
 */
#include "ssh/connection_fields.h"

#include "server/http.h"

namespace qx::ssh {
namespace {

using nlohmann::json;

// Absent or non-string members read as empty text, with no error.
std::string text_member(const json& object, const char* name) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string trimmed(std::string text) {
    text.erase(0, text.find_first_not_of(" \t"));
    // On a string of blanks the first erase has already emptied it; `find_last_not_of` then gives
    // npos, and npos + 1 wraps to 0, so this erase is harmless.
    text.erase(text.find_last_not_of(" \t") + 1);
    return text;
}

[[noreturn]] void refuse_port() {
    throw http::HttpError(422, "SSH port must be a number between 1 and 65535");
}

} // namespace

int port_from(const json& value) {
    // Absent, null and "" all mean the default SSH port.
    if (value.is_null() || (value.is_string() && value.get<std::string>().empty())) return 22;
    long port = 0;
    // Integers only; 22.0, booleans, arrays and objects fall through to the refusal below.
    if (value.is_number_integer()) {
        port = value.get<long>();
    } else if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // At most five digits keeps `stol` from overflowing, and signs or blanks are refused here:
        // "+22" and " 22" fail, while "65536" passes and is caught by the range check.
        if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
            refuse_port();
        port = std::stol(text);
    } else {
        refuse_port();
    }
    if (port < 1 || port > 65535) refuse_port();
    return static_cast<int>(port);
}

Credentials credentials_from(const json& connection, const std::string& default_username) {
    if (!connection.is_object()) throw http::HttpError(422, "The connection must be an object");
    Credentials credentials;
    credentials.host = trimmed(text_member(connection, "host"));
    // Never a machine name, and an option to any tool that might see it.
    if (credentials.host.find_first_of(" \t\r\n/") != std::string::npos ||
        credentials.host.starts_with('-'))
        throw http::HttpError(422, "Invalid host \"" + credentials.host + "\"");
    auto port = connection.find("port");
    credentials.port = port_from(port == connection.end() ? json() : *port);
    credentials.username = trimmed(text_member(connection, "username"));
    if (credentials.username.empty()) credentials.username = default_username;
    if (credentials.username.empty()) throw http::HttpError(422, "username is required");
    // The password is neither trimmed nor checked; empty means key authentication later.
    credentials.password = text_member(connection, "password");
    return credentials;
}

} // namespace qx::ssh
