// libsoup: the HTTP server and the device relays' client.
// Loaded at the first call (common/lazy_function.h), or ahead of it by load_http_library()
// on the thread that opens the service: the health probe is answered before it is there.
// Its variadic constructors have no forwarder; the code creates its objects with
// g_object_new(soup_..._get_type(), …) instead.
#include <libsoup/soup.h>

#include "common/lazy_function.h"
#include "imports/preload.h"

// Some declarations carry G_GNUC_WARN_UNUSED_RESULT, which a function type used as a
// template argument drops; the forwarders' callers still get the header's warning.
#pragma GCC diagnostic ignored "-Wignored-attributes"

QX_LAZY_LIBRARY(libsoup, "libsoup-3.0.so.0")

namespace qx::imports {

// Loads libsoup ahead of its first use and reports whether it could be loaded. main.cpp calls it
// at the start of the background opening step, before the storage is opened and the routes are
// registered, and ignores the result. By then the main loop is already answering the health probe.
bool load_http_library() {
    // libsoup() is the accessor that QX_LAZY_LIBRARY defines above. Asking it for available() is
    // how this function gets the library in place on the calling thread, rather than inside the
    // first request handler that calls a forwarder.
    return libsoup().available();
}

} // namespace qx::imports

// One forwarder for each libsoup function the service calls, each tied to the libsoup accessor
// above and listed in alphabetical order. The number after each name equals the parameter count
// that libsoup's header declares for that function, such as 8 for
// soup_session_websocket_connect_async and 0 for the _get_type functions. A new entry needs the
// name exactly as the header spells it and that count. The _get_type forwarders supply at run time
// the GType values that g_object_new and soup_session_remove_feature_by_type take.
QX_LAZY_FUNCTION(libsoup, soup_auth_manager_get_type, 0)
QX_LAZY_FUNCTION(libsoup, soup_headers_parse, 3)
QX_LAZY_FUNCTION(libsoup, soup_message_add_flags, 2)
QX_LAZY_FUNCTION(libsoup, soup_message_body_append_bytes, 2)
QX_LAZY_FUNCTION(libsoup, soup_message_body_flatten, 1)
QX_LAZY_FUNCTION(libsoup, soup_message_body_set_accumulate, 2)
QX_LAZY_FUNCTION(libsoup, soup_message_get_reason_phrase, 1)
QX_LAZY_FUNCTION(libsoup, soup_message_get_request_headers, 1)
QX_LAZY_FUNCTION(libsoup, soup_message_get_response_headers, 1)
QX_LAZY_FUNCTION(libsoup, soup_message_get_status, 1)
QX_LAZY_FUNCTION(libsoup, soup_message_get_uri, 1)
QX_LAZY_FUNCTION(libsoup, soup_message_headers_append, 3)
QX_LAZY_FUNCTION(libsoup, soup_message_headers_foreach, 3)
QX_LAZY_FUNCTION(libsoup, soup_message_headers_get_content_disposition, 3)
QX_LAZY_FUNCTION(libsoup, soup_message_headers_get_content_length, 1)
QX_LAZY_FUNCTION(libsoup, soup_message_headers_get_content_type, 2)
QX_LAZY_FUNCTION(libsoup, soup_message_headers_get_encoding, 1)
QX_LAZY_FUNCTION(libsoup, soup_message_headers_get_one, 2)
QX_LAZY_FUNCTION(libsoup, soup_message_headers_new, 1)
QX_LAZY_FUNCTION(libsoup, soup_message_headers_remove, 2)
QX_LAZY_FUNCTION(libsoup, soup_message_headers_replace, 3)
QX_LAZY_FUNCTION(libsoup, soup_message_headers_unref, 1)
QX_LAZY_FUNCTION(libsoup, soup_message_new, 2)
QX_LAZY_FUNCTION(libsoup, soup_message_set_request_body_from_bytes, 3)
QX_LAZY_FUNCTION(libsoup, soup_multipart_append_form_file, 5)
QX_LAZY_FUNCTION(libsoup, soup_multipart_free, 1)
QX_LAZY_FUNCTION(libsoup, soup_multipart_new, 1)
QX_LAZY_FUNCTION(libsoup, soup_multipart_to_message, 3)
QX_LAZY_FUNCTION(libsoup, soup_server_accept_iostream, 5)
QX_LAZY_FUNCTION(libsoup, soup_server_add_early_handler, 5)
QX_LAZY_FUNCTION(libsoup, soup_server_add_handler, 5)
QX_LAZY_FUNCTION(libsoup, soup_server_add_websocket_handler, 7)
QX_LAZY_FUNCTION(libsoup, soup_server_disconnect, 1)
QX_LAZY_FUNCTION(libsoup, soup_server_get_listeners, 1)
QX_LAZY_FUNCTION(libsoup, soup_server_get_type, 0)
QX_LAZY_FUNCTION(libsoup, soup_server_listen_socket, 4)
QX_LAZY_FUNCTION(libsoup, soup_server_message_get_method, 1)
QX_LAZY_FUNCTION(libsoup, soup_server_message_get_remote_address, 1)
QX_LAZY_FUNCTION(libsoup, soup_server_message_get_remote_host, 1)
QX_LAZY_FUNCTION(libsoup, soup_server_message_get_request_body, 1)
QX_LAZY_FUNCTION(libsoup, soup_server_message_get_request_headers, 1)
QX_LAZY_FUNCTION(libsoup, soup_server_message_get_response_body, 1)
QX_LAZY_FUNCTION(libsoup, soup_server_message_get_response_headers, 1)
QX_LAZY_FUNCTION(libsoup, soup_server_message_get_status, 1)
QX_LAZY_FUNCTION(libsoup, soup_server_message_get_uri, 1)
QX_LAZY_FUNCTION(libsoup, soup_server_message_pause, 1)
QX_LAZY_FUNCTION(libsoup, soup_server_message_set_status, 3)
QX_LAZY_FUNCTION(libsoup, soup_server_message_steal_connection, 1)
QX_LAZY_FUNCTION(libsoup, soup_server_message_unpause, 1)
QX_LAZY_FUNCTION(libsoup, soup_session_get_type, 0)
QX_LAZY_FUNCTION(libsoup, soup_session_remove_feature_by_type, 2)
QX_LAZY_FUNCTION(libsoup, soup_session_send, 4)
QX_LAZY_FUNCTION(libsoup, soup_session_websocket_connect_async, 8)
QX_LAZY_FUNCTION(libsoup, soup_session_websocket_connect_finish, 3)
QX_LAZY_FUNCTION(libsoup, soup_status_get_phrase, 1)
QX_LAZY_FUNCTION(libsoup, soup_websocket_connection_close, 3)
QX_LAZY_FUNCTION(libsoup, soup_websocket_connection_get_io_stream, 1)
QX_LAZY_FUNCTION(libsoup, soup_websocket_connection_get_state, 1)
QX_LAZY_FUNCTION(libsoup, soup_websocket_connection_send_binary, 3)
QX_LAZY_FUNCTION(libsoup, soup_websocket_connection_send_message, 3)
QX_LAZY_FUNCTION(libsoup, soup_websocket_connection_send_text, 2)
QX_LAZY_FUNCTION(libsoup, soup_websocket_server_check_handshake, 5)
QX_LAZY_FUNCTION(libsoup, soup_websocket_server_process_handshake, 5)
