// Device detection and listings: serial ports (libserialport, with socat pseudo-terminals
// where it can see them), audio listings, the mDNS packet code, and the device endpoints
// against a running quorvex.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "devices/audio_inputs.h"
#include "devices/mdns.h"
#include "devices/serial_ports.h"
#include "support/service_process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const fs::path kCatalog = QX_TEST_FIXTURES_DIR "/deploy/catalog";
const fs::path kStandIn = QX_TEST_FIXTURES_DIR "/docker-stand-in";

// Ids become "0x" plus four lowercase hex digits (0x1A86 turns into "0x1a86"), and a missing id
// becomes JSON null.
TEST(SerialPorts, UsbIdsAreLowerCaseHexWithPrefix) {
    std::vector<qx::devices::SerialPort> ports = {
        {"/dev/ttyS0", "Built-in", std::nullopt, std::nullopt, false},
        {"/dev/ttyUSB0", "USB Single Serial", 0x1A86, 0x55D2, true},
        {"/dev/ttyACM0", "Board", 0x303a, 0x1001, true},
    };
    EXPECT_EQ(qx::devices::ports_json(ports), json::parse(R"([
        {"device": "/dev/ttyS0", "description": "Built-in", "vid": null, "pid": null},
        {"device": "/dev/ttyUSB0", "description": "USB Single Serial", "vid": "0x1a86", "pid": "0x55d2"},
        {"device": "/dev/ttyACM0", "description": "Board", "vid": "0x303a", "pid": "0x1001"}])"));
    // Of the three ports, only /dev/ttyUSB0 is marked preferred, even though /dev/ttyACM0 is USB
    // too.
    auto choices = qx::devices::serial_port_choices(ports)["ports"];
    EXPECT_EQ(choices[0]["preferred"], false);
    EXPECT_EQ(choices[1]["preferred"], true);
    EXPECT_EQ(choices[2]["preferred"], false);
    // The listing is read as device, tab, description lines: "noise" has no tab and is dropped,
    // while the line with an empty description still counts, giving 2.
    EXPECT_EQ(
        qx::devices::parse_remote_listing("/dev/ttyUSB0\tCP2102\n/dev/ttyAMA0\t\nnoise\n").size(),
        2u);
}

// A socat pseudo-terminal pair, ended with the test.
class PseudoTerminal {
public:
    explicit PseudoTerminal(const fs::path& link) {
        // The child sends its stdout and stderr to /dev/null and execs socat with two raw
        // pseudo-terminals linked at `link` and `link`-peer; it exits 127 if socat cannot be
        // started.
        m_pid = ::fork();
        if (m_pid == 0) {
            int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::string a = "pty,raw,echo=0,link=" + link.string();
            std::string b = "pty,raw,echo=0,link=" + link.string() + "-peer";
            ::execlp("socat", "socat", a.c_str(), b.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Polls at most 100 times at 20 ms, about 2 s, for the link to appear; it does not fail on
        // its own, so the test asserts the link exists.
        for (int i = 0; i < 100 && !fs::exists(link); ++i)
            std::this_thread::sleep_for(20ms);
    }
    // SIGTERM stops socat, and waitpid reaps it so no zombie is left behind.
    ~PseudoTerminal() {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid;
};

TEST(SerialPorts, ListingOfThisMachine) {
    // libserialport lists the ports the kernel registers under /sys/class/tty; socat's
    // pseudo-terminals are not among them, so the pty must not appear as a serial port,
    // and every port listed has a well-formed entry.
    qx::testing::TempDir dir;
    PseudoTerminal pty(dir.path() / "ttyFAKE");
    ASSERT_TRUE(fs::exists(dir.path() / "ttyFAKE")) << "socat did not start";
    // The symlink target is the real /dev/pts path of the pseudo-terminal, compared with each
    // listed device below.
    auto target = fs::read_symlink(dir.path() / "ttyFAKE").string();
    for (const auto& port : qx::devices::list_serial_ports()) {
        EXPECT_TRUE(port.device.starts_with("/dev/")) << port.device;
        EXPECT_NE(port.device, target);
        // A vendor id is present exactly when the port is USB and also has a product id.
        EXPECT_EQ(port.vid.has_value(), port.usb && port.pid.has_value());
    }
}

TEST(AudioInputs, ListingsOfAlsaPulseAndProbes) {
    // The card lines become "hw:card,device" values with the name "card long name: device name";
    // the header and "Subdevices" lines give no entry.
    auto alsa = qx::devices::parse_audio_listing(
        "**** List of CAPTURE Hardware Devices ****\n"
        "card 0: PCH [HDA Intel PCH], device 0: ALC3246 Analog [ALC3246 Analog]\n"
        "  Subdevices: 1/1\n"
        "card 2: Mic [USB Microphone], device 0: USB Audio [USB Audio]\n");
    ASSERT_EQ(alsa.size(), 2u);
    EXPECT_EQ(alsa[0]["value"], "hw:0,0");
    EXPECT_EQ(alsa[0]["name"], "HDA Intel PCH: ALC3246 Analog");
    // Of the two ALSA entries, the first is marked preferred.
    EXPECT_EQ(alsa[0]["preferred"], true);
    EXPECT_EQ(alsa[1]["value"], "hw:2,0");
    EXPECT_EQ(alsa[1]["source"], "alsa");

    // A tab-separated source listing; the ".monitor" source is dropped, and channels and rate are
    // read from the "s16le 1ch 16000Hz" column.
    auto pulse = qx::devices::parse_audio_listing(
        "0\talsa_output.pci.analog-stereo.monitor\tmodule-alsa-card.c\ts16le 2ch 44100Hz\tIDLE\n"
        "1\talsa_input.usb-mic.mono\tmodule-alsa-card.c\ts16le 1ch 16000Hz\tSUSPENDED\n");
    ASSERT_EQ(pulse.size(), 1u);
    EXPECT_EQ(pulse[0]["value"], "alsa_input.usb-mic.mono");
    EXPECT_EQ(pulse[0]["channels"], 1);
    EXPECT_EQ(pulse[0]["sample_rate"], 16000);

    // A JSON listing: the number 2 as a value comes back as the string "2", and an entry without
    // "preferred" gets false.
    auto probe = qx::devices::parse_audio_listing(
        R"([{"value": "1", "name": "ReSpeaker"}, {"value": 2, "name": "Other", "preferred": true}])");
    ASSERT_EQ(probe.size(), 2u);
    EXPECT_EQ(probe[1]["value"], "2");
    EXPECT_EQ(probe[0]["preferred"], false);
    EXPECT_TRUE(qx::devices::parse_audio_listing("nothing here").empty());
}

// An answer as a responder sends it: PTR, SRV and A records with name compression.
std::vector<std::uint8_t> sample_answer() {
    // A 12-byte DNS header whose answer count, in bytes 6 and 7 big-endian, is 3; no question
    // section follows.
    std::vector<std::uint8_t> p = {0, 0, 0x84, 0, 0, 0, 0, 3, 0, 0, 0, 0};
    // Appends each label as a length byte followed by its text, then the zero byte that ends the
    // name.
    auto name = [&](std::initializer_list<std::string> labels) {
        for (const auto& label : labels) {
            p.push_back(std::uint8_t(label.size()));
            p.insert(p.end(), label.begin(), label.end());
        }
        p.push_back(0);
    };
    // Appends the 10 bytes before each record's data: the type big-endian, fixed class and TTL
    // bytes, then the data length big-endian.
    auto header = [&](std::uint16_t type, std::uint16_t length) {
        for (std::uint8_t b :
             {std::uint8_t(type >> 8), std::uint8_t(type), std::uint8_t(0x80), std::uint8_t(1),
              std::uint8_t(0), std::uint8_t(0), std::uint8_t(0x11), std::uint8_t(0x94),
              std::uint8_t(length >> 8), std::uint8_t(length)})
            p.push_back(b);
    };
    std::size_t service = p.size(); // "_ssh._tcp.local" at offset 12
    name({"_ssh", "_tcp", "local"});
    header(12, 7);
    std::size_t instance = p.size();
    // The PTR data is the label "pi-4" followed by the two-byte pointer 0xc0 plus an offset to the
    // service name: 1 + 4 + 2 = 7 bytes, which matches header(12, 7).
    p.insert(p.end(), {4, 'p', 'i', '-', '4', 0xc0, std::uint8_t(service)});
    p.insert(p.end(), {0xc0, std::uint8_t(instance)}); // SRV owner: pi-4._ssh._tcp.local
    // The SRV data is 6 bytes of priority, weight and port, with 22 in the last two, plus the
    // 8-byte target name built below (1 + 5 + 2).
    header(33, 6 + 8);
    p.insert(p.end(), {0, 0, 0, 0, 0, 22});
    std::size_t host = p.size();
    // service + 10 = 22: "_ssh" takes bytes 12 to 16 and "_tcp" bytes 17 to 21, so the pointer
    // lands on "local" and the target reads board.local.
    p.insert(p.end(), {5, 'b', 'o', 'a', 'r', 'd', 0xc0, std::uint8_t(service + 10)});
    p.insert(p.end(), {0xc0, std::uint8_t(host)}); // A owner: board.local
    header(1, 4);
    p.insert(p.end(), {192, 168, 7, 20});
    return p;
}

TEST(Mdns, AnswersGiveHostNamesAddressesAndServices) {
    // The second argument is the sender's address; the expected ip comes from the A record (.20),
    // not from the sender (.99).
    auto hosts = qx::devices::parse_mdns_answer(sample_answer(), "192.168.7.99");
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].hostname, "board.local");
    EXPECT_EQ(hosts[0].ip, "192.168.7.20");
    EXPECT_EQ(hosts[0].services, std::set<std::string>{"_ssh._tcp.local"});

    // Truncated packets and pointer loops give nothing instead of a crash.
    auto packet = sample_answer();
    // Every prefix of the packet is parsed and the results are thrown away; the only requirement
    // is that no cut length crashes.
    for (std::size_t cut = 0; cut < packet.size(); ++cut)
        qx::devices::parse_mdns_answer({packet.begin(), packet.begin() + cut}, "");
    // One answer whose owner name is a compression pointer to offset 12, which is that same name,
    // so following pointers would never end.
    std::vector<std::uint8_t> loop = {0, 0, 0x84, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0xc0, 12};
    EXPECT_TRUE(qx::devices::parse_mdns_answer(loop, "").empty());

    // The query is a 12-byte header with a question count of 1, the name as length-prefixed
    // labels, type 12 and two trailing bytes.
    auto query = qx::devices::mdns_query({"_ssh._tcp.local"});
    std::vector<std::uint8_t> expected = {0, 0,   0,   0,   0,   1,   0, 0,   0,   0,    0,
                                          0, 4,   '_', 's', 's', 'h', 4, '_', 't', 'c',  'p',
                                          5, 'l', 'o', 'c', 'a', 'l', 0, 0,   12,  0x80, 1};
    EXPECT_EQ(query, expected);
}

class DevicesApi : public testing::Test {
protected:
    static void SetUpTestSuite() {
        state = new qx::testing::TempDir;
        qx::testing::ServiceOptions options;
        options.environment = {{"QX_SOLUTIONS_DIR", kCatalog.string()},
                               {"DOCKER_STAND_IN_STATE", state->path().string()},
                               {"PATH", kStandIn.string() + ":/usr/bin:/bin"}};
        service = new qx::testing::ServiceProcess(options);
    }
    static void TearDownTestSuite() {
        delete service;
        delete state;
    }
    static inline qx::testing::TempDir* state = nullptr;
    static inline qx::testing::ServiceProcess* service = nullptr;
};

TEST_F(DevicesApi, DetectionByStepKind) {
    auto answer = service->get("/api/devices/detect/deploy_demo");
    ASSERT_EQ(answer.status, 200) << answer.body;
    std::map<std::string, std::string> status;
    // Results are indexed by config_id, so each step's status can be checked by name.
    for (const auto& result : answer.json())
        status[result["config_id"]] = result["status"];
    EXPECT_EQ(status["say_hello"], "detected");
    EXPECT_EQ(status["remote_hello"], "manual_required");
    EXPECT_EQ(status["stack_local"], "detected"); // the stand-in answers `docker --version`
    EXPECT_EQ(status["stack_remote"], "manual_required");
    EXPECT_EQ(status["look"], "manual_required");
    // A solution id that is not in the catalogue gives 404.
    EXPECT_EQ(service->get("/api/devices/detect/nope").status, 404);
}

TEST_F(DevicesApi, ListingsHaveTheirShapes) {
    auto ports = service->get("/api/devices/ports");
    ASSERT_EQ(ports.status, 200);
    ASSERT_TRUE(ports.json().is_array());
    auto local = service->send("POST", "/api/devices/serial-ports", "{}");
    ASSERT_EQ(local.status, 200) << local.body;
    // The POST listing of this machine must return as many ports as the GET route.
    EXPECT_EQ(local.json()["ports"].size(), ports.json().size());

    auto audio = service->send("POST", "/api/devices/audio-inputs", "{}");
    ASSERT_EQ(audio.status, 200) << audio.body;
    EXPECT_TRUE(audio.json()["devices"].is_array());
    // A probe command sent in the body is refused with 422 and never run, which the absent
    // /tmp/owned confirms.
    auto undeclared = service->send("POST", "/api/devices/audio-inputs",
                                    R"({"audio_probe_command": "touch /tmp/owned"})");
    EXPECT_EQ(undeclared.status, 422);
    EXPECT_FALSE(fs::exists("/tmp/owned"));
}

TEST_F(DevicesApi, ConnectionTestNeedsAHostAndReportsUnreachableOnes) {
    EXPECT_EQ(service->send("POST", "/api/devices/test-connection", "{}").status, 422);
    // free_port gives a port with no listener, so connecting fails and the route answers 400
    // "Cannot connect" before any login is attempted.
    auto closed = service->send("POST", "/api/devices/test-connection",
                                json{{"host", "127.0.0.1"},
                                     {"port", qx::testing::free_port()},
                                     {"username", "u"},
                                     {"password", "pw-123456"}}
                                    .dump());
    EXPECT_EQ(closed.status, 400);
    EXPECT_NE(closed.json()["detail"].get<std::string>().find("Cannot connect"), std::string::npos);
}

TEST_F(DevicesApi, NetworkScanAnswersWithinItsTimeAndSuggestsCatalogueHosts) {
    auto started = std::chrono::steady_clock::now();
    // The timeout is given in seconds; with timeout=1 the whole request must finish within 5 s,
    // leaving room for start-up.
    auto answer = service->get("/api/devices/scan-mdns?timeout=1&filter_known=true");
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_LT(took, 5s);
    EXPECT_TRUE(answer.json()["devices"].is_array());
    // suggested_hosts comes from the catalogue's device entries, with the localized names
    // included.
    EXPECT_EQ(answer.json()["suggested_hosts"],
              json::parse(R"([{"hostname": "demoboard.local", "device_id": "board",
                  "device_name": "Demo board",
                  "device_name_i18n": {"en": "Demo board", "zh": "演示板"}}])"));
    // A timeout that is not a number is refused with 422.
    EXPECT_EQ(service->get("/api/devices/scan-mdns?timeout=abc").status, 422);
}

} // namespace
