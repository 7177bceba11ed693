// What every simulated device is: it is handed the bytes the host sent, may ask for a
// periodic tick, and writes its answers through the link. A new mode is a Device subclass
// plus one entry in the mode table (modes.cpp).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The device's output: bytes are queued and written as the port takes them.
class Link {
public:
    virtual ~Link() = default;
    virtual void write(std::string_view bytes) = 0;
    // Bytes written but not yet taken by the port's reader.
    virtual std::size_t pending() const = 0;
};

class Device {
public:
    virtual ~Device() = default;
    // Called once the device runs, before any input.
    virtual void start(Link&) {}
    virtual void receive(std::string_view bytes, Link& link) = 0;
    // How long until `tick` is wanted; none = never.
    virtual std::optional<std::chrono::milliseconds> tick_interval() const { return std::nullopt; }
    virtual void tick(Link&) {}
    // How the port is announced to the app's port lists; empty: "Serial device simulator
    // (MODE)". `usb_device` groups the ports of one simulated USB device (a board with two
    // chips runs two simulators with the same name).
    virtual std::string port_description() const { return {}; }
    virtual std::string usb_device() const { return {}; }
};

// Options as given on the command line: "--rate 15" -> {"rate", "15"}.
using Options = std::map<std::string, std::string>;

struct OptionHelp {
    std::string name;  // without the dashes
    std::string value; // "N", "TEXT", "" for a switch
    std::string fallback;
    std::string meaning;
};

struct Mode {
    std::string name;
    std::string summary;
    std::vector<OptionHelp> options;
    std::function<std::unique_ptr<Device>(const Options&, const Mode&)>
        create; // throws on bad options
};

const std::vector<Mode>& modes();

// Option lookups with the mode's documented fallback; throw std::invalid_argument.
std::string option_text(const Options& options, const Mode& mode, const std::string& name);
int option_number(const Options& options, const Mode& mode, const std::string& name, int min,
                  int max);
// "yes" or "no".
bool option_switch(const Options& options, const Mode& mode, const std::string& name);
// A comma-separated list; empty items are left out.
std::vector<std::string> option_list(const Options& options, const Mode& mode,
                                     const std::string& name);

// Splits received bytes into lines ended by CR, LF or CR LF; keeps the unfinished rest.
class LineSplitter {
public:
    explicit LineSplitter(std::size_t max_line) : m_max_line(max_line) {}
    std::vector<std::string> feed(std::string_view bytes);

private:
    std::size_t m_max_line;
    std::string m_line;
    bool m_after_cr = false;
};

} // namespace sim
