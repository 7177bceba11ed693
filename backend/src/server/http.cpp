/*
 * Implements the request accessors, the per-route body rules and the Response factories. The
 * query, path and JSON accessors turn absent or bad input into HttpError answers (400 or 422).
 * Multipart access treats the body as a file, whether it was spooled to disk or held in memory,
 * and splits it into file parts and text fields. body_kind and body_limit resolve a route's
 * defaults from its method and body kind.
 */
#include "server/http.h"

#include "server/body_file.h"
#include "server/json_depth.h"
#include "server/multipart_reader.h"

namespace qx::http {
namespace {

// The body as a file: the spooled upload, or a small body from memory copied into one.
FileWindow body_window(const Request& request) {
    std::shared_ptr<const BodyFile> file = request.body_file;
    if (!file) {
        auto copy = std::make_shared<server::SpooledBody>();
        // A body held in memory still needs a file for the multipart reader; if it cannot be
        // written, the answer is 507.
        if (!copy->append(request.body)) throw HttpError(507, "No room for the request body");
        file = std::move(copy);
    }
    // The window covers the whole file, from offset 0 to its size, and its shared_ptr keeps an
    // in-memory copy alive as long as the window.
    return FileWindow(file, file->fd(), 0, file->size());
}

std::vector<server::MultipartPart> parts_of(const Request& request) {
    auto content_type = request.headers.find("content-type");
    // This is a case-sensitive substring test. read_multipart checks the type strictly again and
    // reads the boundary.
    if (content_type == request.headers.end() ||
        content_type->second.find("multipart/form-data") == std::string::npos)
        throw HttpError(422, "Expected a multipart/form-data body");
    return server::read_multipart(body_window(request), content_type->second);
}

} // namespace

std::optional<std::string> Request::query_value(const std::string& name) const {
    auto it = query.find(name);
    if (it == query.end()) return std::nullopt;
    return it->second;
}

bool Request::query_flag(const std::string& name, bool fallback) const {
    auto value = query_value(name);
    if (!value) return fallback;
    // Only these four spellings are true; any other value, including "TRUE", "on" or an empty one,
    // is false. Only an absent parameter gives the fallback.
    return *value == "true" || *value == "1" || *value == "yes" || *value == "True";
}

const std::string& Request::param(const std::string& name) const {
    auto it = params.find(name);
    if (it == params.end()) throw HttpError(400, "Missing path parameter '" + name + "'");
    return it->second;
}

nlohmann::json Request::json() const {
    if (body.empty()) throw HttpError(422, "Request body must be JSON; it is empty");
    try {
        // Nesting is checked before parsing, and any text error becomes a 422 whose detail is
        // prefixed with "Request body ".
        return server::parse_outside_json(body);
    } catch (const server::JsonTextError& error) {
        throw HttpError(422, std::string("Request body ") + error.what());
    }
}

std::vector<UploadedFile> Request::files() const {
    std::vector<UploadedFile> files;
    // Each call reads and splits the body again; files and form_fields do not share a parse.
    for (auto& part : parts_of(*this))
        if (part.filename)
            files.push_back({std::move(part.name), std::move(*part.filename),
                             std::move(part.content_type), std::move(part.content)});
    return files;
}

std::map<std::string, std::string> Request::form_fields() const {
    std::map<std::string, std::string> fields;
    for (const auto& part : parts_of(*this)) {
        if (part.filename) continue;
        // The size is checked before reading, so an oversized field is refused without being
        // loaded.
        if (part.content.size() > max_form_field)
            throw HttpError(422, "The form field \"" + part.name + "\" is too long (at most " +
                                     std::to_string(max_form_field) + " bytes)");
        // emplace keeps the first of several fields with the same name; later ones are dropped.
        fields.emplace(part.name, part.content.read_all(max_form_field));
    }
    return fields;
}

BodyKind body_kind(const Route& route) {
    // An explicit kind wins. Under automatic, only POST, PUT and PATCH read JSON, so GET and
    // DELETE read nothing.
    if (route.body != BodyKind::automatic) return route.body;
    const bool sends_body =
        route.method == "POST" || route.method == "PUT" || route.method == "PATCH";
    return sends_body ? BodyKind::json : BodyKind::none;
}

std::size_t body_limit(const Route& route) {
    // A nonzero max_body overrides the default. Otherwise the limit follows the kind: 4 MiB for
    // JSON, 200 MiB for multipart and 64 KiB for none.
    if (route.max_body) return route.max_body;
    switch (body_kind(route)) {
    case BodyKind::json:
        return max_json_body;
    case BodyKind::multipart:
        return max_upload_body;
    default:
        return max_unused_body;
    }
}

Response Response::json(const nlohmann::json& value, int status) {
    Response response;
    response.status = status;
    // This is a compact dump with no indent. Invalid UTF-8 in strings is replaced instead of
    // throwing, and non-ASCII text stays as UTF-8 rather than escapes.
    response.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return response;
}

Response Response::text(std::string body, std::string content_type, int status) {
    Response response;
    response.status = status;
    response.content_type = std::move(content_type);
    response.body = std::move(body);
    return response;
}

Response Response::shared(std::shared_ptr<const std::string> body, std::string content_type) {
    Response response;
    response.content_type = std::move(content_type);
    // body stays empty and the status stays 200; shared_body carries the content.
    response.shared_body = std::move(body);
    return response;
}

Response Response::send_file(std::filesystem::path path, std::string content_type) {
    Response response;
    response.content_type = std::move(content_type);
    response.file = std::move(path);
    return response;
}

Response Response::streamed(std::string content_type,
                            std::function<void(std::shared_ptr<server::StreamedResponse>)> start) {
    Response response;
    response.content_type = std::move(content_type);
    response.stream = std::move(start);
    return response;
}

} // namespace qx::http
