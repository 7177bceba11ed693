#include "server/http.h"

#include <libsoup/soup.h>

#include "server/gobject_ptr.h"
#include "server/json_depth.h"

namespace qx::http {
namespace {

// Parses the body as multipart/form-data with libsoup; throws 422 when it is not.
template <typename Visit> void for_each_part(const Request& request, Visit&& visit) {
    auto content_type = request.headers.find("content-type");
    if (content_type == request.headers.end() ||
        content_type->second.find("multipart/form-data") == std::string::npos)
        throw HttpError(422, "Expected a multipart/form-data body");
    server::GPtr<SoupMessageHeaders> headers(
        soup_message_headers_new(SOUP_MESSAGE_HEADERS_MULTIPART), soup_message_headers_unref);
    soup_message_headers_replace(headers.get(), "Content-Type", content_type->second.c_str());
    // The bytes stay with the request while the parts are read: libsoup slices them, no copy.
    const std::string_view bytes =
        request.body_file ? request.body_file->bytes() : std::string_view(request.body);
    server::GPtr<GBytes> body(g_bytes_new_static(bytes.data(), bytes.size()), g_bytes_unref);
    server::GPtr<SoupMultipart> multipart(
        soup_multipart_new_from_message(headers.get(), body.get()), soup_multipart_free);
    if (!multipart) throw HttpError(422, "Malformed multipart body");
    for (int i = 0; i < soup_multipart_get_length(multipart.get()); ++i) {
        SoupMessageHeaders* part_headers = nullptr;
        GBytes* part_body = nullptr;
        if (!soup_multipart_get_part(multipart.get(), i, &part_headers, &part_body)) continue;
        char* disposition = nullptr;
        GHashTable* params = nullptr;
        if (!soup_message_headers_get_content_disposition(part_headers, &disposition, &params))
            continue;
        auto lookup = [&](const char* key) {
            auto value = static_cast<const char*>(g_hash_table_lookup(params, key));
            return value ? std::optional<std::string>(value) : std::nullopt;
        };
        gsize size = 0;
        auto data = static_cast<const char*>(g_bytes_get_data(part_body, &size));
        const char* part_type = soup_message_headers_get_content_type(part_headers, nullptr);
        visit(lookup("name").value_or(""), lookup("filename"), std::string(data ? data : "", size),
              std::string(part_type ? part_type : "application/octet-stream"));
        g_free(disposition);
        g_hash_table_destroy(params);
    }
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
        return server::parse_outside_json(body);
    } catch (const server::JsonTextError& error) {
        throw HttpError(422, std::string("Request body ") + error.what());
    }
}

std::vector<UploadedFile> Request::files() const {
    std::vector<UploadedFile> files;
    for_each_part(*this, [&](std::string field, std::optional<std::string> filename,
                             std::string data, std::string type) {
        if (filename)
            files.push_back({std::move(field), *filename, std::move(type), std::move(data)});
    });
    return files;
}

std::map<std::string, std::string> Request::form_fields() const {
    std::map<std::string, std::string> fields;
    for_each_part(*this, [&](std::string field, std::optional<std::string> filename,
                             std::string data, std::string) {
        if (!filename) fields.emplace(std::move(field), std::move(data));
    });
    return fields;
}

BodyKind body_kind(const Route& route) {
    if (route.body != BodyKind::automatic) return route.body;
    const bool sends_body =
        route.method == "POST" || route.method == "PUT" || route.method == "PATCH";
    return sends_body ? BodyKind::json : BodyKind::none;
}

std::size_t body_limit(const Route& route) {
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
