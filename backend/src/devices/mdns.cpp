/*
 * Finds SSH-capable hosts on the local network with one multicast DNS query. browse_mdns sends PTR
 * questions for browsed_services to kGroup on kPort, then collects replies until the deadline.
 * parse_mdns_answer decodes each reply with the bounds-checked Reader and pairs A records with SRV
 * targets. Results from all replies are merged by IP address, so a host that answers several times
 * appears once, with the union of its service types.
 */
#include "devices/mdns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

namespace qx::devices {
namespace {

constexpr std::uint16_t kTypeA = 1, kTypePtr = 12, kTypeSrv = 33;
// kUnicastResponse is the top bit of the question class and asks responders to reply straight to
// the querying socket.
constexpr std::uint16_t kClassIn = 1, kUnicastResponse = 0x8000;
constexpr const char* kGroup = "224.0.0.251";
constexpr std::uint16_t kPort = 5353;

// Walks a packet by offset; each read goes through need, which throws std::out_of_range past the
// end, and parse_mdns_answer turns any such throw into an empty result.
class Reader {
public:
    explicit Reader(const std::vector<std::uint8_t>& data) : m_data(data) {}
    std::uint8_t byte() {
        need(1);
        return m_data[m_at++];
    }
    std::uint16_t u16() {
        need(2);
        // Big-endian, as all DNS fields are.
        std::uint16_t value = std::uint16_t(m_data[m_at] << 8 | m_data[m_at + 1]);
        m_at += 2;
        return value;
    }
    std::uint32_t u32() {
        std::uint32_t high = u16();
        // The high half is read into its own variable first, so the two reads happen in packet
        // order.
        return high << 16 | u16();
    }
    void skip(std::size_t n) {
        need(n);
        m_at += n;
    }
    std::size_t at() const { return m_at; }
    // seek does no bounds check; the next read throws if the offset is past the end.
    void seek(std::size_t at) { m_at = at; }

    // A possibly compressed name; pointers may only go backwards, which also ends loops.
    std::string name() {
        std::string result;
        std::optional<std::size_t> resume;
        // limit starts at the name's own offset, and each pointer must be below the previous
        // target; offsets strictly decrease, so a pointer chain cannot loop.
        std::size_t limit = m_at;
        // The 128-label cap bounds how much one name can append.
        for (int labels = 0; labels < 128; ++labels) {
            std::uint8_t length = byte();
            if (length == 0) break;
            if ((length & 0xc0) == 0xc0) {
                // A pointer takes the low six bits of this byte and the whole next byte. Example:
                // 0xc0 0x0c points to offset 12, just past the header.
                std::size_t target = std::size_t(length & 0x3f) << 8 | byte();
                if (target >= limit) throw std::out_of_range("forward name pointer");
                // Only the first pointer records where to resume, so after a chain the reader
                // continues right after that two-byte pointer.
                if (!resume) resume = m_at;
                limit = target;
                m_at = target;
                continue;
            }
            // A length with only one of the two top bits set is neither a label nor a pointer.
            if (length & 0xc0) throw std::out_of_range("bad label");
            need(length);
            if (!result.empty()) result += '.';
            result.append(reinterpret_cast<const char*>(&m_data[m_at]), length);
            m_at += length;
        }
        if (resume) m_at = *resume;
        return result;
    }

private:
    void need(std::size_t n) const {
        if (m_at + n > m_data.size()) throw std::out_of_range("short packet");
    }
    // A reference: the vector must outlive the Reader.
    const std::vector<std::uint8_t>& m_data;
    std::size_t m_at = 0;
};

void put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(std::uint8_t(value >> 8));
    out.push_back(std::uint8_t(value & 0xff));
}

// Closes the socket when the scan ends.
struct Socket {
    // Negative when socket() failed; the destructor then closes nothing.
    int fd;
    explicit Socket(int descriptor) : fd(descriptor) {}
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
};

} // namespace

const std::vector<std::string> browsed_services = {"_ssh._tcp.local", "_sftp-ssh._tcp.local",
                                                   "_workstation._tcp.local"};

std::vector<std::uint8_t> mdns_query(const std::vector<std::string>& names) {
    std::vector<std::uint8_t> packet;
    // Id 0, flags 0 (a standard query), the question count, then zero answer, authority and
    // additional counts.
    const std::uint16_t header[] = {0, 0, std::uint16_t(names.size()), 0, 0, 0};
    for (std::uint16_t field : header)
        put16(packet, field);
    for (const auto& name : names) {
        std::size_t start = 0;
        while (start < name.size()) {
            auto dot = name.find('.', start);
            if (dot == std::string::npos) dot = name.size();
            // Labels are cut to 63 bytes, the largest a length byte allows. Example:
            // "_ssh._tcp.local" becomes 4 _ssh 4 _tcp 5 local.
            auto label = name.substr(start, std::min<std::size_t>(dot - start, 63));
            packet.push_back(std::uint8_t(label.size()));
            packet.insert(packet.end(), label.begin(), label.end());
            start = dot + 1;
        }
        // Each question ends with the root label, then type PTR and class IN with the
        // unicast-response bit.
        packet.push_back(0);
        put16(packet, kTypePtr);
        put16(packet, kClassIn | kUnicastResponse);
    }
    return packet;
}

std::vector<MdnsHost> parse_mdns_answer(const std::vector<std::uint8_t>& packet,
                                        const std::string& sender) {
    std::map<std::string, std::string> addresses;          // host name -> IPv4
    std::map<std::string, std::set<std::string>> services; // host name -> service types
    try {
        Reader reader(packet);
        // Skips the id and flags.
        reader.skip(4);
        std::uint16_t questions = reader.u16();
        // Answer, authority and additional records are read alike, since A and SRV records may
        // come in any section.
        std::uint16_t records = std::uint16_t(reader.u16() + reader.u16() + reader.u16());
        for (int i = 0; i < questions; ++i) {
            reader.name();
            reader.skip(4);
        }
        for (int i = 0; i < records; ++i) {
            std::string owner = reader.name();
            std::uint16_t type = reader.u16();
            reader.u16(); // class (with the cache-flush bit)
            reader.u32(); // ttl
            std::uint16_t length = reader.u16();
            std::size_t end = reader.at() + length;
            // Only 4-byte A records are decoded; a later A record for the same name replaces the
            // earlier one.
            if (type == kTypeA && length == 4) {
                char text[INET_ADDRSTRLEN];
                std::uint8_t bytes[4] = {reader.byte(), reader.byte(), reader.byte(),
                                         reader.byte()};
                if (::inet_ntop(AF_INET, bytes, text, sizeof text)) addresses[owner] = text;
            } else if (type == kTypeSrv) {
                reader.skip(6); // priority, weight, port
                std::string target = reader.name();
                // "Name._ssh._tcp.local": the service type is the part after the instance.
                auto first_dot = owner.find("._");
                services[target].insert(
                    first_dot == std::string::npos ? owner : owner.substr(first_dot + 1));
            }
            // Seeking to the stated end skips unknown record types and unread SRV bytes; a length
            // reaching past the packet stops the loop.
            reader.seek(end);
            if (end > packet.size()) break;
        }
    } catch (const std::out_of_range&) {
        return {};
    }
    std::vector<MdnsHost> hosts;
    // services[name] creates an empty set for an addressed host that has no SRV record.
    for (const auto& [name, ip] : addresses)
        hosts.push_back({name, ip, services[name]});
    for (const auto& [name, types] : services)
        if (!addresses.contains(name) && !sender.empty()) hosts.push_back({name, sender, types});
    return hosts;
}

std::vector<MdnsHost> browse_mdns(std::chrono::milliseconds duration) {
    Socket socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (socket.fd < 0) return {};
    // The multicast TTL is set to 255; the setsockopt result is not checked.
    unsigned char ttl = 255;
    ::setsockopt(socket.fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_port = htons(kPort);
    ::inet_pton(AF_INET, kGroup, &group.sin_addr);
    auto query = mdns_query(browsed_services);
    // If the query cannot be sent, no hosts are reported.
    if (::sendto(socket.fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&group),
                 sizeof group) < 0)
        return {};

    std::map<std::string, MdnsHost> by_ip;
    auto deadline = std::chrono::steady_clock::now() + duration;
    // A datagram longer than the buffer is cut to its size by recvfrom.
    std::vector<std::uint8_t> buffer(9000);
    while (true) {
        // The remaining time is recomputed each round, so no wait runs past the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd waiting{socket.fd, POLLIN, 0};
        // A timeout or poll error just loops back to the deadline check.
        if (::poll(&waiting, 1, int(left.count())) <= 0) continue;
        sockaddr_in from{};
        socklen_t from_length = sizeof from;
        auto n = ::recvfrom(socket.fd, buffer.data(), buffer.size(), 0,
                            reinterpret_cast<sockaddr*>(&from), &from_length);
        if (n <= 0) continue;
        char sender[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &from.sin_addr, sender, sizeof sender);
        std::vector<std::uint8_t> packet(buffer.begin(), buffer.begin() + n);
        for (auto& host : parse_mdns_answer(packet, sender)) {
            // The first host seen for an address keeps its name; later ones only add service
            // types.
            auto& merged = by_ip[host.ip];
            if (merged.ip.empty()) merged = host;
            merged.services.insert(host.services.begin(), host.services.end());
        }
    }
    std::vector<MdnsHost> hosts;
    // std::map leaves the results sorted by IP text.
    for (auto& [ip, host] : by_ip)
        hosts.push_back(std::move(host));
    return hosts;
}

} // namespace qx::devices
