// A deliberately raw HTTP/1.1 client for tests: it sends exactly the request line and
// headers it is given (so tests can forge Host headers and undecoded paths).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace qx::testing {

struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;

    nlohmann::json json() const { return nlohmann::json::parse(body); }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

struct HttpRequest {
    std::string method = "GET";
    std::string target = "/";
    // A "Host" here replaces the default one; a body goes as application/json unless a
    // "Content-Type" is given.
    std::map<std::string, std::string> headers;
    std::string body;
    bool send_host = true;
};

// Connects to address:port; throws std::runtime_error when the connection fails.
HttpResponse send_request(const std::string& address, std::uint16_t port,
                          const HttpRequest& request);

// Sends `bytes` exactly as given (as far as the server takes them) and reads the answer
// until the server closes; status 0 when nothing came back.
HttpResponse send_raw(const std::string& address, std::uint16_t port, const std::string& bytes);

// A port that was free a moment ago.
std::uint16_t free_port();

} // namespace qx::testing
