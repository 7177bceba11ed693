// The request/response types every endpoint is written against. Handlers are plain
// synchronous functions; the server decides whether they run on the main loop or on the
// worker pool and turns exceptions into JSON error answers.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/file_window.h"

namespace qx::server {
class StreamedResponse;
}

namespace qx::http {

// Thrown anywhere below a route; answered as {"detail": message} with the given status.
class HttpError : public std::runtime_error {
public:
    HttpError(int status, std::string detail)
        : std::runtime_error(std::move(detail)), m_status(status) {}
    int status() const noexcept { return m_status; }

private:
    int m_status;
};

// A file part of an upload: a window into the request body on disk, read on demand (an
// upload may be as large as its route allows; it never sits in memory whole).
struct UploadedFile {
    std::string field;
    std::string filename;
    std::string content_type;
    FileWindow content;
};

// A request body kept on disk (uploads): an open file of `size()` bytes.
class BodyFile {
public:
    virtual ~BodyFile() = default;
    virtual int fd() const = 0;
    virtual std::uint64_t size() const = 0;
};

struct Request {
    std::string method;
    std::string path;                              // decoded path, without query
    std::map<std::string, std::string> params;     // values of {name} segments in the pattern
    std::multimap<std::string, std::string> query; // decoded query parameters
    std::map<std::string, std::string> headers;    // lower-case names
    std::string body;                              // in memory: JSON and other small bodies
    std::shared_ptr<const BodyFile> body_file;     // on disk: multipart uploads
    std::string client_address;
    bool from_loopback = false;

    // First value of a query parameter, if present.
    std::optional<std::string> query_value(const std::string& name) const;
    // Query parameter as bool ("true"/"1"/"yes" are true); `fallback` when absent.
    bool query_flag(const std::string& name, bool fallback = false) const;
    // Path parameter; throws HttpError(400) when the route has no such parameter.
    const std::string& param(const std::string& name) const;
    // Body parsed as JSON; throws HttpError(422) with a readable detail when it is not.
    nlohmann::json json() const;
    // multipart/form-data parts, read from the spooled file (file parts stay there, as
    // windows into it); throws HttpError(422) when the body is not multipart.
    std::vector<UploadedFile> files() const;
    // The parts without a file name, as text (each at most max_form_field bytes, else 422).
    std::map<std::string, std::string> form_fields() const;
};

struct Response {
    int status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::map<std::string, std::string> headers;
    // When set, the server streams this file (honouring Range requests) instead of `body`.
    std::optional<std::filesystem::path> file;
    // When set, sent instead of `body` without a copy (a cached body shared by requests).
    std::shared_ptr<const std::string> shared_body;
    // When set, the server sends the head and then hands the body's writer to this function
    // on the main loop; the body is written as its data arrives (server/streamed_response.h).
    std::function<void(std::shared_ptr<server::StreamedResponse>)> stream;

    static Response json(const nlohmann::json& value, int status = 200);
    static Response text(std::string body, std::string content_type, int status = 200);
    static Response shared(std::shared_ptr<const std::string> body, std::string content_type);
    static Response send_file(std::filesystem::path path, std::string content_type);
    static Response streamed(std::string content_type,
                             std::function<void(std::shared_ptr<server::StreamedResponse>)> start);
};

using Handler = std::function<Response(const Request&)>;

enum class Execution {
    main_loop, // quick, non-blocking handlers
    worker,    // anything touching disk, network, subprocesses or the database
};

// What a route reads from its request body. `automatic` is JSON for POST, PUT and PATCH
// and nothing for the other methods.
enum class BodyKind { automatic, none, json, multipart };

// Largest body of each kind unless a route says otherwise; over it the answer is 413 before
// the body is read.
inline constexpr std::size_t max_json_body = 4u << 20;
inline constexpr std::size_t max_unused_body = 64u << 10;
inline constexpr std::size_t max_upload_body = 200u << 20;
// Largest text field of a multipart form (the file parts are not held in memory).
inline constexpr std::size_t max_form_field = 64u << 10;

struct QueryParameter {
    std::string name;
    std::string description = {};
    std::string type = "string"; // "string", "boolean" or "integer"
};

// A JSON value kept as its text. Route documentation is read only to build the OpenAPI
// document, yet every route holds it for as long as the service runs: as text it takes a
// fraction of a parsed tree's memory.
class StoredJson {
public:
    StoredJson() = default;
    StoredJson(const nlohmann::json& value) // NOLINT: stands in for the value it stores
        : m_text(value.is_null() ? std::string() : value.dump()) {}
    StoredJson(nlohmann::json::initializer_list_t value) // NOLINT: a JSON literal
        : StoredJson(nlohmann::json(value)) {}

    bool is_null() const { return m_text.empty(); }
    nlohmann::json value() const {
        return is_null() ? nlohmann::json() : nlohmann::json::parse(m_text);
    }

private:
    std::string m_text;
};

// What the API document says of a route beyond its method, path and summary. Declared with
// the route, so the document never drifts from what the server does.
struct RouteDoc {
    std::string description = {};                 // what the operation does, for API users
    std::map<std::string, std::string> path = {}; // descriptions of the {name} segments
    std::vector<QueryParameter> query = {};
    StoredJson request = {};  // JSON Schema of the body (null: an object, or the upload form)
    StoredJson response = {}; // JSON Schema of the success answer (null: an object)
    int status = 200;         // of the success answer
    std::string media_type = "application/json"; // of the success answer
    std::map<int, std::string> errors = {};      // answers beyond those every route of its kind has
};

struct Route {
    std::string method;  // "GET", "POST", "PUT", "DELETE"
    std::string pattern; // "/api/solutions/{id}"; a final "{path...}" captures the rest of the path
    std::string tag;     // OpenAPI group
    std::string summary; // OpenAPI summary
    Handler handler;
    Execution execution = Execution::worker;
    BodyKind body = BodyKind::automatic;
    std::size_t max_body = 0; // 0: the default for the body kind
    RouteDoc doc = {};
};

BodyKind body_kind(const Route& route);
std::size_t body_limit(const Route& route);

} // namespace qx::http
