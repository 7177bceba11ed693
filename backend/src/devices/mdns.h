// A multicast DNS browse of the local network: PTR queries for the service types that
// machines we can deploy to announce (SSH, workstations), answered with their host names
// and IPv4 addresses. The packet code is our own small DNS reader and writer.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qx::devices {

// The service types asked for.
extern const std::vector<std::string> browsed_services;

// A DNS query (id 0) asking for the PTR records of `names`, unicast answers requested.
std::vector<std::uint8_t> mdns_query(const std::vector<std::string>& names);

struct MdnsHost {
    std::string hostname;           // "raspberrypi.local"
    std::string ip;                 // "192.168.1.20"
    std::set<std::string> services; // "_ssh._tcp.local", …
};

// Everything one answer packet says about hosts: A records, and SRV records whose
// target is named (their service joins the host). `sender` stands in for a host that
// announced a service without an address record. Malformed packets give nothing.
std::vector<MdnsHost> parse_mdns_answer(const std::vector<std::uint8_t>& packet,
                                        const std::string& sender);

// Sends the query to 224.0.0.251:5353 and collects answers for `duration`; hosts merged
// by address. Network errors give an empty list.
std::vector<MdnsHost> browse_mdns(std::chrono::milliseconds duration);

} // namespace qx::devices
