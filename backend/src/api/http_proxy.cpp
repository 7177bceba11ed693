/*
 * Relays one HTTP request from the page to a device. read_relay_request checks the JSON body and
 * turns it into a relay::RelayRequest. relay::begin_request then sends it under a TargetPolicy
 * built from this service's port and whether the caller is on loopback, and reads at most
 * kInlineAnswer bytes of the answer. A short answer is written whole by result_json; when
 * begin_request leaves a rest to read, a detached thread runs stream_answer, which writes the same
 * JSON shape into a PageStream piece by piece. Both paths share answer_head and answer_tail, so
 * the escaped body always sits between status_code and the trailing fields.
 */
#include "api/http_proxy.h"

#include <glib.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "common/json_text.h"
#include "relay/http_relay.h"
#include "relay/page_stream.h"
#include "server/schema.h"

namespace qx::api {
namespace {

using http::HttpError;
using http::Request;
using http::Response;

// Base64 of a 32 MiB file plus the JSON around it.
constexpr std::size_t kMaxProxyRequest = 48u << 20;
// Used when timeout is absent or null.
constexpr std::chrono::seconds kDefaultTimeout{30};

// The methods accepted after upper-casing; the same list is the enum in the route's documentation.
const std::vector<std::string> kMethods = {"GET",    "POST", "PUT",    "PATCH",
                                           "DELETE", "HEAD", "OPTIONS"};

// Answers 422 naming the member when it is absent or not a string.
std::string text_field(const nlohmann::json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_string())
        throw HttpError(422, std::string("\"") + name + "\" must be a text");
    return it->get<std::string>();
}

// A header name is an RFC 9110 token.
bool is_header_name(const std::string& name) {
    // Accepts ASCII letters, digits and these symbols only: "X-Api-Key" passes, while "X Key", an
    // empty name or any byte outside ASCII fails.
    static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return g_ascii_isalnum(c) || extra.find(static_cast<char>(c)) != std::string_view::npos;
    });
}

// Only the character set is checked, with whitespace allowed anywhere; where '=' stands and the
// length are left to g_base64_decode.
bool is_base64(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return g_ascii_isalnum(c) || c == '+' || c == '/' || c == '=' || g_ascii_isspace(c);
    });
}

std::string decode_base64(const std::string& field, const std::string& text) {
    if (!is_base64(text)) throw HttpError(422, "File \"" + field + "\" is not Base64");
    gsize length = 0;
    // g_base64_decode returns a newly allocated buffer that the unique_ptr releases with g_free.
    // The copy takes an explicit length, so zero bytes in a file survive.
    std::unique_ptr<guchar, decltype(&g_free)> bytes(g_base64_decode(text.c_str(), &length),
                                                     g_free);
    return std::string(reinterpret_cast<const char*>(bytes.get()), length);
}

relay::RelayRequest read_relay_request(const nlohmann::json& body) {
    if (!body.is_object()) throw HttpError(422, "Body must be a JSON object");
    relay::RelayRequest request;
    // Defaults to GET and is upper-cased with ASCII rules, so "post" becomes "POST" before the
    // list check.
    request.method = body.contains("method") ? text_field(body, "method") : "GET";
    std::transform(request.method.begin(), request.method.end(), request.method.begin(),
                   [](unsigned char c) { return static_cast<char>(g_ascii_toupper(c)); });
    if (std::find(kMethods.begin(), kMethods.end(), request.method) == kMethods.end())
        throw HttpError(422, "Method \"" + request.method + "\" is not supported");
    request.url = text_field(body, "url");

    // A null headers value is treated like an absent one.
    if (auto headers = body.find("headers"); headers != body.end() && !headers->is_null()) {
        if (!headers->is_object()) throw HttpError(422, "\"headers\" must be an object");
        for (const auto& [name, value] : headers->items()) {
            // Numbers and booleans are accepted and sent as their JSON text, so 5 becomes "5" and
            // true becomes "true".
            if (!value.is_string() && !value.is_number() && !value.is_boolean())
                throw HttpError(422, "Header \"" + name + "\" must be a text");
            if (!is_header_name(name))
                throw HttpError(422, "\"" + name + "\" is not a valid header name");
            auto text = value.is_string() ? value.get<std::string>() : value.dump();
            // A CR or LF in a value would end the header line early, so it is refused with 422.
            if (text.find_first_of("\r\n") != std::string::npos)
                throw HttpError(422, "Header \"" + name + "\" holds a line break");
            request.headers.emplace_back(name, std::move(text));
        }
    }
    if (auto payload = body.find("body"); payload != body.end() && !payload->is_null())
        request.body = payload->is_string() ? payload->get<std::string>() : payload->dump();
    if (auto files = body.find("files"); files != body.end() && !files->is_null()) {
        if (!files->is_object()) throw HttpError(422, "\"files\" must map field names to Base64");
        // Relies on body being read above: sending a body and files together answers 422.
        if (request.body) throw HttpError(422, "Send either \"body\" or \"files\", not both");
        for (const auto& [field, content] : files->items()) {
            if (!content.is_string()) throw HttpError(422, "File \"" + field + "\" must be Base64");
            // Each field name maps to its decoded bytes, for the multipart form the documentation
            // describes.
            request.files[field] = decode_base64(field, content.get<std::string>());
        }
    }
    if (auto timeout = body.find("timeout"); timeout != body.end() && !timeout->is_null()) {
        if (!timeout->is_number()) throw HttpError(422, "\"timeout\" must be a number of seconds");
        double seconds = timeout->get<double>();
        // The test is written negated so that any value not above zero is refused, along with
        // anything past kMaxRelayTimeout.
        if (!(seconds > 0) || seconds > relay::kMaxRelayTimeout.count())
            throw HttpError(422, "\"timeout\" must be more than 0 and at most " +
                                     std::to_string(relay::kMaxRelayTimeout.count()) + " seconds");
        // Fractions of a millisecond are cut off: 2.5 s becomes 2500 ms, and 0.0005 s becomes 0
        // ms.
        request.timeout = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    } else {
        request.timeout = kDefaultTimeout;
    }
    return request;
}

// Answers longer than this are passed on as they arrive instead of being held whole.
constexpr std::size_t kInlineAnswer = 64u << 10;
// How many bytes each read asks the device for while streaming: 262144.
constexpr std::size_t kPiece = 256u << 10;
// How long stream_answer waits for the page to start taking the stream before it gives up.
constexpr std::chrono::seconds kStreamStartTimeout{10};

// The answer is written by hand around the body, which may be tens of megabytes: a JSON
// document built around it would copy and re-scan it. The body comes before the fields
// known only once it has been read.
std::string answer_head(int status_code) {
    // Opens the JSON object and the body string: status 200 gives {"status_code":200,"body":" and
    // the caller appends the escaped body and then answer_tail.
    return "{\"status_code\":" + std::to_string(status_code) + ",\"body\":\"";
}

// Closes the body string and adds the remaining fields, with error as a JSON string or null.
std::string answer_tail(long long elapsed_ms, bool truncated,
                        const std::optional<std::string>& error) {
    return "\",\"elapsed_ms\":" + std::to_string(elapsed_ms) +
           ",\"truncated\":" + (truncated ? "true" : "false") +
           ",\"error\":" + (error ? json_string(*error) : "null") + "}";
}

std::string result_json(const relay::RelayResult& result) {
    std::string out = answer_head(result.status_code);
    // Reserves the body plus an eighth for escape growth plus 256 bytes for the fields: an
    // 8000-byte body reserves 9256.
    out.reserve(result.body.size() + result.body.size() / 8 + 256);
    append_json_string_content(out, result.body);
    out += answer_tail(result.elapsed_ms, result.truncated, result.error);
    return out;
}

// On a thread of its own: the answer's JSON is written to the page piece by piece while
// the device sends the body, so a large body is neither held whole nor waited for. The
// device's bytes are read straight into one buffer and go out from there when they need no
// escaping, else escaped into the piece that goes out: no other copy.
void stream_answer(std::shared_ptr<relay::PageStream> page, relay::RelayResult first,
                   std::unique_ptr<relay::RelayBody> rest) {
    // When the page never starts, the thread returns, and the page and the unread rest are
    // released with it.
    if (!page->wait_started(kStreamStartTimeout)) return;
    std::string out = answer_head(first.status_code);
    // Counts device bytes against kMaxRelayResponse, starting with what begin_request already
    // read.
    std::size_t total = first.body.size();
    // A character split between two reads waits at the start of the buffer for its rest.
    auto carried = complete_prefix_length(first.body);
    append_json_string_content(out, std::string_view(first.body).substr(0, carried));
    constexpr std::size_t kCarry = 4; // the most of a UTF-8 character's start that waits
    // Room for a full piece after up to kCarry held bytes, so a read of kPiece at buffer + held
    // always fits.
    auto buffer = std::make_unique<char[]>(kPiece + kCarry);
    std::size_t held = first.body.size() - carried;
    std::memcpy(buffer.get(), first.body.data() + carried, held);
    // The first body is no longer needed once it is escaped or copied, so its memory is released
    // before streaming.
    first.body = {};
    bool truncated = false;
    std::optional<std::string> error;
    while (true) {
        // On the first pass this sends the head and the escaped first body; on later passes out
        // holds the escaped piece, or nothing when the piece went out raw.
        if (!page->forward(out)) return; // the page left: the device connection is dropped
        out.clear();
        std::size_t got = 0;
        try {
            // Asks for at most one byte past the cap, so reaching the limit is noticed. With 10
            // bytes left under the cap, up to 11 are read; if 11 come, got is cut to 10 and
            // truncated is set.
            got = rest->read(buffer.get() + held,
                             std::min(kPiece, relay::kMaxRelayResponse + 1 - total));
        } catch (const std::exception& failure) {
            // A failed read ends the loop, but the held bytes and the tail with error set are
            // still written, so the page still gets a complete JSON object.
            error = failure.what();
            break;
        }
        // A read of zero bytes is the end of the device's body.
        if (got == 0) break;
        if (total + got > relay::kMaxRelayResponse) {
            got = relay::kMaxRelayResponse - total;
            truncated = true;
        }
        total += got;
        std::string_view read(buffer.get(), held + got);
        // After truncation, all the bytes read are kept in held and escaped whole after the loop,
        // with no character held back.
        if (truncated) {
            held += got;
            break;
        }
        // Only whole characters go out. The split tail is moved to the buffer's start with memmove
        // because the two ranges may overlap.
        auto piece = read.substr(0, complete_prefix_length(read));
        // A plain length equal to the piece's size means no byte needs escaping, so the piece can
        // go out straight from the buffer.
        if (json_plain_length(piece) == piece.size()) {
            // Nothing to escape (the usual text): sent from the buffer as it was read.
            if (!page->forward(piece)) return;
        } else {
            out.reserve(piece.size() + piece.size() / 8 + 64);
            append_json_string_content(out, piece);
        }
        held = read.size() - piece.size();
        std::memmove(buffer.get(), read.data() + piece.size(), held);
    }
    // Escapes what is still held (a split character at the end, or the truncated last read) and
    // appends the closing fields.
    append_json_string_content(out, std::string_view(buffer.get(), held));
    out += answer_tail(rest->elapsed_ms(), truncated, error);
    rest.reset(); // a cut answer is not read further
    // finish is called only when the last write reached the page.
    if (page->forward(out)) page->finish();
}

} // namespace

void register_http_proxy_routes(server::Router& router, app::Context& ctx) {
    http::Route route{"POST", "/api/commands/http-proxy", "commands",
                      "Perform an HTTP request to a device on the page's behalf",
                      [&ctx](const Request& http_request) {
                          auto request = read_relay_request(http_request.json());
                          // The policy gets this service's port and whether the caller is on
                          // loopback, which the documented refusals of own-port and loopback
                          // targets depend on.
                          relay::TargetPolicy policy{ctx.config.port, http_request.from_loopback};
                          try {
                              // begin_request reads up to kInlineAnswer bytes of the answer, and
                              // start.rest is set when more of the body remains to be read.
                              auto start = relay::begin_request(request, policy, kInlineAnswer);
                              const auto& result = start.result;
                              // Header values (authorisations, keys) are never logged; query
                              // secrets masked.
                              spdlog::info("http-proxy {} {} -> {} in {} ms{}", request.method,
                                           relay::loggable_url(request.url), result.status_code,
                                           result.elapsed_ms,
                                           result.error ? " (failed)"
                                           : start.rest ? " (streaming the rest)"
                                                        : "");
                              // With no rest, the whole answer is in memory and goes out in one
                              // response.
                              if (!start.rest)
                                  return Response::text(result_json(result), "application/json");
                              // The response is taken from the page stream before the thread
                              // starts. The detached thread owns the page and the rest, which
                              // keeps the stream alive after the handler returns.
                              auto page = std::make_shared<relay::PageStream>();
                              auto response = page->response("application/json");
                              std::thread(stream_answer, page, std::move(start.result),
                                          std::move(start.rest))
                                  .detach();
                              return response;
                          } catch (const relay::BadTarget& bad) {
                              // A malformed target is the caller's input error, so it answers 422
                              // without a log line.
                              throw HttpError(422, bad.what());
                          } catch (const relay::RefusedTarget& refused) {
                              // A refused target is logged with its masked address and answered
                              // 403.
                              spdlog::warn("http-proxy refused {}: {}",
                                           relay::loggable_url(request.url), refused.what());
                              throw HttpError(403, refused.what());
                          }
                      }};
    // The body must be JSON of at most kMaxProxyRequest, which is 48 MiB.
    route.body = http::BodyKind::json;
    route.max_body = kMaxProxyRequest;
    router.add(
        std::move(route),
        {.description =
             "Relays one HTTP request to a device and answers its status, time and body. Only "
             "http and https, redirects only to http(s) (at most 5); refused targets: this "
             "service's own port on any loopback, unspecified or local address however "
             "spelled, and for callers on other machines all loopback addresses. The timeout "
             "(seconds, default 30) is at most 180; the answer body is cut at 32 MiB "
             "(`truncated`). Network failures answer 200 with `error` set.",
         .request = schema::object(
             {{"method", schema::one_of_texts(kMethods, "HTTP method (default GET)")},
              {"url", schema::text("Absolute http or https address")},
              {"headers", schema::nullable(schema::any_object("Header name -> value"))},
              {"body", schema::nullable(schema::text("Request body"))},
              {"files", schema::nullable(schema::any_object(
                            "Field name -> Base64 content, sent as multipart/form-data"))},
              {"timeout", schema::nullable(schema::number("Seconds, at most 180"))}},
             {"url"}),
         .response = schema::object(
             {{"status_code", schema::integer("Status of the answer (0 when none came)")},
              {"elapsed_ms", schema::integer("Milliseconds until the answer was read")},
              {"body", schema::text("The answer body as text (at most 32 MiB)")},
              {"truncated", schema::flag("The body was cut at the size limit")},
              {"error", schema::nullable(schema::text("Why the request could not be made"))}},
             {"status_code", "elapsed_ms", "body", "truncated", "error"}),
         .errors = {{403, "The target is refused (this service, or loopback for remote callers)"},
                    {422, "Malformed request: method, address, headers, files or timeout"}}});
}

} // namespace qx::api
