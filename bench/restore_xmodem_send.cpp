// Sends a file over a serial port with the service's XMODEM-1K uploader, for
// restore_flash.sh: restore_xmodem_send <tty> <file>. Exit status 0 once every block was
// acknowledged (the final EOT confirmation is reported but not required: see the script).
#include <fstream>
#include <iostream>
#include <sstream>

#include "restore/serial_link.h"
#include "restore/xmodem_sender.h"
#include "serial/tty_port.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: restore_xmodem_send <tty> <file>\n";
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    const auto image = data.str();
    try {
        auto port = qx::serial::TtyPort::open(argv[1], 921600);
        qx::restore::SerialLink link(port.fd());
        std::size_t sent = 0;
        try {
            qx::restore::xmodem_send(link, image, [&](std::size_t done) { sent = done; },
                                     {std::chrono::seconds(30), std::chrono::seconds(3)});
        } catch (const qx::restore::LinkError& error) {
            if (sent != image.size()) throw;
            std::cerr << "restore_xmodem_send: " << error.what() << "\n";
        }
    } catch (const std::exception& error) {
        std::cerr << "restore_xmodem_send: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
