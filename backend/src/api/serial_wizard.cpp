/*
 * Registers the serial wizard's WebSocket. A connection at exactly /api/serial-wizard/ws is
 * handed, with the service's port owners, to WizardSession::start. Any other path is closed with
 * the normal close code.
 */
#include "api/serial_wizard.h"

#include "serial/wizard_session.h"
#include "server/websocket_frames.h"

namespace qx::api {

void register_serial_wizard_routes(server::Router& router, app::Context&) {
    router.add_websocket(
        {"/api/serial-wizard/ws", "serial",
         "Terminal on a serial port: port_open, send_line, action_click, close in; data, "
         "status, error, step_done out",
         nullptr,
         [](std::shared_ptr<server::WebSocketStream> socket, const http::Request& request) {
             if (request.path != "/api/serial-wizard/ws") {
                 socket->close(server::websocket::kCloseNormal, "Unknown path");
                 return;
             }
             serial::WizardSession::start(std::move(socket), serial::service_port_owners());
         }});
}

} // namespace qx::api
