/*
 * Bridges one WebSocket page to one serial port on the main loop. JSON messages from the page open
 * or close the port and queue lines to it. Bytes from the port are decoded, relayed as batched
 * data messages, and scanned line by line for a done marker that produces step_done. Reading uses
 * a GLib fd watch that is removed when the socket backs up and restored by the drained handler;
 * writing drains a buffer and waits on a writable watch when the port is full. close_port tears
 * down watches, timer, port, claim and buffers, and it runs on socket close, on device loss and on
 * destruction.
 */
#include "serial/wizard_session.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <unistd.h>

#include <glib-unix.h>

#include "common/json_text.h"
#include "server/websocket_frames.h"

namespace qx::serial {
namespace {

using nlohmann::json;

// What of a line is kept to recognise the marker and carry its message.
constexpr std::size_t kMaxWatchedLine = 1024;
// Bytes taken from the port per wake-up of its watch.
constexpr std::size_t kMaxReadPerWakeup = 256 * 1024;

// Only spaces, tabs and carriage returns are trimmed; an all-blank text gives an empty string.
std::string trim(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return "";
    auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

// Cuts `text` at most `limit` bytes in, never inside a UTF-8 character.
std::size_t cut_point(std::string_view text, std::size_t limit) {
    // Steps back over continuation bytes so the cut lands on a character start; e.g. with limit 4
    // in "abc€" (€ is three bytes from offset 3), text[4] is a continuation byte, so the cut moves
    // back to 3.
    if (text.size() <= limit) return text.size();
    auto cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

std::string next_holder() {
    static std::atomic<unsigned> count{0};
    // The atomic counter gives each session a distinct holder text, even when sessions start on
    // different threads.
    return "the serial wizard (connection " + std::to_string(++count) + ")";
}

} // namespace

void WizardSession::start(std::shared_ptr<server::WebSocketStream> socket, PortOwners& owners) {
    std::shared_ptr<WizardSession> session(new WizardSession(socket, owners));
    // The socket keeps the session alive until it ends; its end drops both handlers.
    socket->on_text([session](std::string message) { session->receive(message); });
    socket->on_closed([session] { session->close_port(); });
    // This handler holds only a weak pointer, and it restores the read watch only when a port is
    // open and reading was paused.
    socket->on_drained([weak = std::weak_ptr(session)] {
        if (auto self = weak.lock(); self && self->m_port && !self->m_read_watch)
            self->watch_port();
    });
}

WizardSession::WizardSession(std::shared_ptr<server::WebSocketStream> socket, PortOwners& owners)
    : m_socket(std::move(socket)), m_owners(owners), m_holder(next_holder()) {}

WizardSession::~WizardSession() {
    close_port();
}

void WizardSession::send(const json& message) {
    // The replace handler turns invalid UTF-8 inside strings into U+FFFD instead of throwing.
    m_socket->queue_text(message.dump(-1, ' ', false, json::error_handler_t::replace));
    m_socket->flush();
}

void WizardSession::send_error(const std::string& message) {
    send({{"type", "error"}, {"message", message}});
}

void WizardSession::receive(const std::string& text) {
    // Parsing with exceptions off yields a discarded value on bad text, which fails is_object.
    auto message = json::parse(text, nullptr, false);
    if (!message.is_object() || !message.contains("type") || !message["type"].is_string()) {
        send_error("Messages are JSON objects with a \"type\"");
        return;
    }
    auto type = message["type"].get<std::string>();
    if (type == "port_open") {
        open_port(message);
    } else if (type == "send_line") {
        // send_line and action_click differ only in the field that carries the text; both go
        // through the same checks in write_line.
        write_line(message.value("text", json()));
    } else if (type == "action_click") {
        write_line(message.value("send", json()));
    } else if (type == "close") {
        close_port();
        send({{"type", "status"}, {"status", "disconnected"}});
        m_socket->close(server::websocket::kCloseNormal, "");
    } else {
        // The echoed type is cut to 40 bytes to bound the error text.
        send_error("Unknown message type \"" + type.substr(0, 40) + "\"");
    }
}

void WizardSession::open_port(const json& message) {
    // A session holds at most one port at a time.
    if (m_port) {
        send_error("Port " + m_port->path() + " is already open here; close it first");
        return;
    }
    auto port = message.value("port", json());
    auto baud = message.value("baud", json(115200));
    auto marker = message.value("done_marker", json(wizard::kDefaultMarker));
    auto ending = message.value("line_ending", json("crlf"));
    if (!port.is_string() || port.get<std::string>().empty()) {
        send_error("port_open needs the port's path");
        return;
    }
    // A non-integer such as 9600.5 is refused here; whether the rate is supported is left to
    // TtyPort::open.
    if (!baud.is_number_integer()) {
        send_error("baud must be a whole number");
        return;
    }
    if (!marker.is_string() || marker.get<std::string>().empty() ||
        marker.get<std::string>().size() > wizard::kMaxMarker) {
        send_error("done_marker must be a text of 1 to 64 bytes");
        return;
    }
    static const std::map<std::string, std::string> endings = {
        {"crlf", "\r\n"}, {"lf", "\n"}, {"cr", "\r"}};
    if (!ending.is_string() || !endings.contains(ending.get<std::string>())) {
        send_error("line_ending must be crlf, lf or cr");
        return;
    }
    auto path = port.get<std::string>();
    // The port is claimed before it is opened, so a second session gets PortBusy naming the holder
    // without touching the device; if the open throws, the local claim is destroyed and frees the
    // port.
    try {
        auto claim = m_owners.claim(path, m_holder);
        auto opened = TtyPort::open(path, baud.get<int>());
        // Members are set only after both steps succeed, so a failure leaves the session with no
        // port.
        m_claim = std::move(claim);
        m_port.emplace(std::move(opened));
    } catch (const http::HttpError& error) {
        send_error(error.what());
        return;
    }
    m_marker = marker.get<std::string>();
    m_line_ending = endings.at(ending.get<std::string>());
    // A fresh decoder and an empty line buffer keep bytes from an earlier port out of this one.
    m_decoder = TextDecoder();
    m_line.clear();
    watch_port();
    send({{"type", "status"}, {"status", "connected"}, {"message", "Connected to " + path}});
}

void WizardSession::write_line(const json& text) {
    if (!m_port) {
        send_error("No port is open");
        return;
    }
    if (!text.is_string()) {
        send_error("The line to send must be a text");
        return;
    }
    const auto& line = text.get_ref<const std::string&>();
    if (line.size() > wizard::kMaxLine) {
        send_error("A line is at most 4096 bytes");
        return;
    }
    // Line breaks are refused so that each request sends exactly one line, ended by the chosen
    // line ending.
    if (line.find_first_of("\r\n") != std::string::npos) {
        send_error("A line holds no line breaks");
        return;
    }
    // A line that would push the unsent bytes past wizard::kMaxPortBacklog is refused whole rather
    // than partly queued.
    if (m_to_port.size() + line.size() > wizard::kMaxPortBacklog) {
        send_error("The device is not reading; line not sent");
        return;
    }
    m_to_port += line + m_line_ending;
    write_port();
}

void WizardSession::write_port() {
    while (m_port && !m_to_port.empty()) {
        auto count = ::write(m_port->fd(), m_to_port.data(), m_to_port.size());
        if (count > 0) {
            m_to_port.erase(0, count);
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            // At most one writable watch exists at a time. It fires once, clears its id and calls
            // write_port again, which sets it up again if the port is still full.
            if (!m_write_watch)
                m_write_watch = g_unix_fd_add(
                    m_port->fd(), G_IO_OUT,
                    +[](int, GIOCondition, gpointer data) -> gboolean {
                        auto* self = static_cast<WizardSession*>(data);
                        self->m_write_watch = 0;
                        self->write_port();
                        return G_SOURCE_REMOVE;
                    },
                    this);
            return;
        }
        // Any other write result, such as zero bytes or an error like EIO, is treated as the
        // device going away.
        device_gone("The device on " + m_port->path() + " stopped taking data");
        return;
    }
}

void WizardSession::watch_port() {
    // The watch also wakes on hang-up and error so that read_port sees the failing read. The
    // callback takes a shared_ptr first, so the session outlives a device_gone or close_port run
    // inside it.
    m_read_watch = g_unix_fd_add(
        m_port->fd(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
        +[](int, GIOCondition, gpointer data) -> gboolean {
            auto* self = static_cast<WizardSession*>(data);
            auto keep = self->shared_from_this();
            self->read_port();
            return G_SOURCE_CONTINUE; // read_port removes the watch when it is done
        },
        this);
}

void WizardSession::unwatch_port() {
    // Each id is zeroed as it is removed, so a later unwatch or a check on the id sees no watch.
    for (unsigned* source : {&m_read_watch, &m_write_watch})
        if (*source) g_source_remove(std::exchange(*source, 0u));
}

void WizardSession::read_port() {
    // Drain what the port holds now (a pty hands out a few kilobytes per read), bounded so
    // that the page's messages and other sessions still get their turn.
    std::size_t taken = 0;
    // E.g. if reads of 4096 bytes keep succeeding, the loop stops after 64 of them (256 KiB), and
    // the still-active watch wakes it again.
    while (m_port && taken < kMaxReadPerWakeup) {
        auto count = ::read(m_port->fd(), m_read_buffer.data(), m_read_buffer.size());
        if (count > 0) {
            taken += static_cast<std::size_t>(count);
            take_text(m_decoder.decode(std::string_view(m_read_buffer.data(), count)));
            if (m_socket->queued_bytes() > wizard::kSocketHighWater) {
                // The page is slower than the device: leave the bytes in the port until the
                // socket has drained (the drained handler watches the port again).
                if (m_read_watch) g_source_remove(std::exchange(m_read_watch, 0u));
                break;
            }
            continue;
        }
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) break;
        // A tty without VMIN reads 0 when it is merely empty; only a wake-up without a
        // byte means the end.
        if (count == 0 && taken > 0) break;
        // End of file, EIO (the other end went away) or a hang-up: the device is gone.
        device_gone("The device on " + m_port->path() + " disconnected");
        return;
    }
    // Text short of a full batch is left for the flush timer.
    if (!m_text.empty()) schedule_flush();
}

void WizardSession::take_text(std::string_view text) {
    // Every byte goes to m_text for relay. m_line gathers at most kMaxWatchedLine bytes of the
    // current line, without its newline, for marker matching.
    while (!text.empty()) {
        auto newline = text.find('\n');
        auto piece = text.substr(0, newline == std::string_view::npos ? text.size() : newline + 1);
        text.remove_prefix(piece.size());
        auto line_part =
            piece.substr(0, newline == std::string_view::npos ? piece.size() : piece.size() - 1);
        if (m_line.size() < kMaxWatchedLine)
            m_line.append(line_part.substr(0, kMaxWatchedLine - m_line.size()));
        m_text.append(piece);
        if (newline == std::string_view::npos) break;
        auto line = std::exchange(m_line, std::string());
        // The marker only counts at the start of a line; e.g. with marker "DONE", the line "DONE
        // flashed ok\r" sends step_done with message "flashed ok".
        if (line.starts_with(m_marker)) {
            // Text up to and including the marker line is flushed first, so the page sees that
            // output before the step_done.
            flush_text();
            auto message = trim(std::string_view(line).substr(m_marker.size()));
            json done = {{"type", "step_done"}};
            if (!message.empty()) done["message"] = message;
            send(done);
        }
    }
    // Full batches go out at once; the rest waits for more text or the flush timer, so that
    // a fast device gets full messages rather than one and a remnant per read.
    if (m_text.size() >= wizard::kMaxDataMessage) flush_text(true);
}

void WizardSession::schedule_flush() {
    // At most one flush timer is pending; text that arrives meanwhile joins the same batch.
    if (m_flush_timer) return;
    m_flush_timer = g_timeout_add(
        wizard::kBatchMilliseconds,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<WizardSession*>(data);
            self->m_flush_timer = 0;
            // A strong reference is taken before flushing, as in the read watch, so the session is
            // not destroyed while flush_text runs.
            auto keep = self->shared_from_this();
            self->flush_text();
            return G_SOURCE_REMOVE;
        },
        this);
}

void WizardSession::flush_text(bool full_messages_only) {
    std::string_view rest = m_text;
    std::string message;
    // With full_messages_only, a remainder shorter than one message stays in m_text. Otherwise
    // everything is sent, in pieces of at most kMaxDataMessage bytes cut on character boundaries.
    while (!rest.empty() && !(full_messages_only && rest.size() < wizard::kMaxDataMessage)) {
        auto cut = cut_point(rest, wizard::kMaxDataMessage);
        // Written directly: the general JSON writer cost more than the rest of the relay.
        message.assign(R"({"type":"data","text":")");
        append_json_string_content(message, rest.substr(0, cut));
        message += "\"}";
        m_socket->queue_text(message);
        rest.remove_prefix(cut);
    }
    // rest is a view into m_text, so m_text is changed only here, and only the bytes already sent
    // are erased.
    m_text.erase(0, m_text.size() - rest.size());
    m_socket->flush();
}

void WizardSession::device_gone(const std::string& why) {
    // Text already read is sent before the error, so the page receives the device's last output
    // first.
    flush_text();
    close_port();
    send_error(why);
    send({{"type", "status"}, {"status", "disconnected"}, {"message", why}});
}

void WizardSession::close_port() {
    unwatch_port();
    if (m_flush_timer) g_source_remove(std::exchange(m_flush_timer, 0u));
    // Destroying the TtyPort closes the descriptor, after the watches on it have been removed
    // above.
    m_port.reset();
    m_claim.release();
    m_to_port.clear();
    m_text.clear();
}

} // namespace qx::serial
