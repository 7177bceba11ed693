/*
 * Loads and validates a restore profile from a folder's profile.yaml into a RestoreProfile.
 * load_profile parses the YAML to JSON and builds each step with step_of, which reads the fields
 * its kind needs through the text, number, file_of and exchange helpers. Every error is a
 * ProfileError whose message starts with a location such as "folder steps[1] images[0]".
 * verify_file checks later that an image on disk has the declared size and SHA-256, and returns
 * its content.
 */
#include "restore/profile.h"

#include <fstream>
#include <sstream>

#include "content_updates/digest.h"
#include "solutions/yaml_json.h"

namespace qx::restore {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Upper bound for any declared image or script size: 64 MiB.
constexpr std::uint64_t kMaxFile = 64ull << 20;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Thrown for a missing or unreadable file; load_profile passes it on unchanged.
    if (!in) throw ProfileError("cannot read " + path.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string text(const json& object, const char* key, const std::string& where,
                 bool required = true) {
    auto found = object.find(key);
    // An absent key and a null value count the same; an optional key then yields "".
    if (found == object.end() || found->is_null()) {
        if (required) throw ProfileError(where + ": " + key + " is missing");
        return "";
    }
    if (found->is_string()) return found->get<std::string>();
    // Integers are accepted as their decimal text, so a YAML `chip: 32` reads as "32"; floats,
    // booleans and mappings are errors.
    if (found->is_number_integer()) return std::to_string(found->get<long long>());
    throw ProfileError(where + ": " + key + " must be text");
}

std::uint64_t number(const json& object, const char* key, const std::string& where,
                     std::uint64_t fallback, std::uint64_t max) {
    auto found = object.find(key);
    // Missing or null yields the fallback, which file_of uses to detect a missing size (fallback
    // 0).
    if (found == object.end() || found->is_null()) return fallback;
    std::uint64_t value = 0;
    // Negative integers and floating-point values fall through to the error branch.
    if (found->is_number_unsigned() || (found->is_number_integer() && *found >= 0)) {
        value = found->get<std::uint64_t>();
    } else if (found->is_string()) {
        // Addresses are written in hex ("0x10000").
        auto raw = found->get<std::string>();
        std::size_t used = 0;
        try {
            // Base 0 honours the prefix: "0x10000" gives 65536, "010" gives 8 and "4096" gives
            // 4096.
            value = std::stoull(raw, &used, 0);
        } catch (const std::exception&) {
            used = 0;
        }
        // The parse must consume the whole string: "12kb" and "0x10 " are refused, as is any
        // string stoull cannot parse.
        if (used == 0 || used != raw.size())
            throw ProfileError(where + ": " + key + " is no number");
    } else {
        throw ProfileError(where + ": " + key + " is no number");
    }
    if (value > max) throw ProfileError(where + ": " + key + " is too large");
    return value;
}

// A profile's file: relative, no "..", and (after symlinks) still inside the profile.
fs::path inside(const fs::path& dir, const std::string& relative, const std::string& where) {
    fs::path path(relative);
    // Empty and absolute paths are refused before anything is resolved.
    if (relative.empty() || path.is_absolute())
        throw ProfileError(where + ": file must be a path inside the profile");
    // Any ".." component is refused, even one that would resolve back inside the profile.
    for (const auto& part : path)
        if (part == "..") throw ProfileError(where + ": file must stay inside the profile");
    std::error_code error;
    // weakly_canonical resolves symlinks in the existing part of the path, so a link pointing
    // outside the profile fails the prefix check below.
    auto resolved = fs::weakly_canonical(dir / path, error);
    auto root = fs::weakly_canonical(dir, error);
    // Compares path components, not characters: root /p/a and resolved /p/ab/x differ at "ab",
    // which a plain string-prefix test would accept.
    auto [end, ignored] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    if (error || end != root.end())
        throw ProfileError(where + ": file must stay inside the profile");
    // The resolved path is returned, so later reads use the real location.
    return resolved;
}

bool is_sha256(const std::string& value) {
    // Exactly 64 characters of 0-9 and a-f; upper-case digits are refused, so verify_file can
    // compare with a plain string match.
    if (value.size() != 64) return false;
    for (char c : value)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

ProfileFile file_of(const json& entry, const fs::path& dir, const std::string& where) {
    if (!entry.is_object()) throw ProfileError(where + " must be a mapping");
    ProfileFile file;
    file.name = text(entry, "file", where);
    file.path = inside(dir, file.name, where);
    // 0 is the fallback, so an explicit size of 0 is refused as missing too.
    file.size = number(entry, "size", where, 0, kMaxFile);
    if (file.size == 0) throw ProfileError(where + ": size is missing");
    file.sha256 = text(entry, "sha256", where);
    if (!is_sha256(file.sha256))
        throw ProfileError(where + ": sha256 must be 64 lower-case hex digits");
    // The offset defaults to 0 and must fit in 32 bits.
    file.offset = static_cast<std::uint32_t>(number(entry, "offset", where, 0, 0xffffffffu));
    return file;
}

PromptExchange exchange_of(const json& entry, const std::string& where) {
    if (!entry.is_object()) throw ProfileError(where + " must be a mapping");
    PromptExchange exchange;
    exchange.send = text(entry, "send", where, false);
    exchange.expect = text(entry, "expect", where, false);
    // An exchange may only send or only expect, but it needs at least one of the two.
    if (exchange.send.empty() && exchange.expect.empty())
        throw ProfileError(where + ": needs send or expect");
    // The timeout defaults to 5 s, with a maximum of 10 min.
    exchange.timeout = std::chrono::milliseconds(number(entry, "timeout_ms", where, 5000, 600000));
    return exchange;
}

std::vector<PromptExchange> exchanges_of(const json& step, const char* key,
                                         const std::string& where) {
    std::vector<PromptExchange> list;
    auto found = step.find(key);
    if (found == step.end() || found->is_null()) return list;
    if (!found->is_array()) throw ProfileError(where + ": " + key + " must be a list");
    // Each entry's location carries its index, for example "folder steps[0] burn[2]".
    for (std::size_t i = 0; i < found->size(); ++i)
        list.push_back(exchange_of((*found)[i], where + " " + key + "[" + std::to_string(i) + "]"));
    return list;
}

RestoreStep step_of(const json& entry, const fs::path& dir, Connection connection,
                    const std::string& where) {
    if (!entry.is_object()) throw ProfileError(where + " must be a mapping");
    RestoreStep step;
    step.id = text(entry, "id", where);
    step.name = {{"name", text(entry, "name", where)},
                 {"name_zh", text(entry, "name_zh", where, false)}};
    auto kind = text(entry, "kind", where);
    if (kind == "esp32_rom")
        step.kind = StepKind::esp32_rom;
    else if (kind == "xmodem_boot")
        step.kind = StepKind::xmodem_boot;
    else if (kind == "ssh_script")
        step.kind = StepKind::ssh_script;
    else
        throw ProfileError(where + ": unknown kind \"" + kind + "\"");
    // esp32_rom and xmodem_boot need a serial connection and ssh_script needs an ssh one; a step
    // that does not fit the profile's connection is refused.
    bool serial = step.kind != StepKind::ssh_script;
    if (serial != (connection == Connection::serial))
        throw ProfileError(where + ": kind " + kind + " does not fit the profile's connection");
    if (serial) {
        step.port_role = text(entry, "port", where);
        if (step.port_role != "esp32" && step.port_role != "himax")
            throw ProfileError(where + ": port must be esp32 or himax");
        // The baud rate defaults to 115200, with a maximum of 4000000.
        step.baud = static_cast<int>(number(entry, "baud", where, 115200, 4000000));
        step.chip = text(entry, "chip", where);
        auto images = entry.find("images");
        if (images == entry.end() || !images->is_array() || images->empty())
            throw ProfileError(where + ": images must list at least one image");
        for (std::size_t i = 0; i < images->size(); ++i)
            step.images.push_back(
                file_of((*images)[i], dir, where + " images[" + std::to_string(i) + "]"));
    }
    if (step.kind == StepKind::xmodem_boot) {
        // burn and finish may be empty, but identify and chip_prefix must be present.
        if (step.images.size() != 1) throw ProfileError(where + ": xmodem_boot takes one image");
        if (!entry.contains("identify")) throw ProfileError(where + ": identify is missing");
        // contains is checked first because operator[] on a const json needs the key to exist.
        step.identify = exchange_of(entry["identify"], where + " identify");
        step.chip_prefix = text(entry, "chip_prefix", where);
        step.burn = exchanges_of(entry, "burn", where);
        step.finish = exchanges_of(entry, "finish", where);
    }
    if (step.kind == StepKind::ssh_script) {
        if (!entry.contains("script")) throw ProfileError(where + ": script is missing");
        step.script = file_of(entry["script"], dir, where + " script");
        // The script timeout defaults to 300 s, with a maximum of 3600 s.
        step.script_timeout = std::chrono::seconds(number(entry, "timeout_s", where, 300, 3600));
    }
    return step;
}

} // namespace

std::string RestoreProfile::name(solutions::Lang lang) const {
    return solutions::localized_text(texts, "name", lang);
}

std::string RestoreProfile::description(solutions::Lang lang) const {
    return solutions::localized_text(texts, "description", lang);
}

std::string step_name(const RestoreStep& step, solutions::Lang lang) {
    return solutions::localized_text(step.name, "name", lang);
}

RestoreProfile load_profile(const fs::path& dir) {
    // The folder name prefixes every error message.
    auto where = dir.filename().string();
    json document;
    try {
        document = solutions::parse_yaml(read_all(dir / "profile.yaml"));
    } catch (const ProfileError&) {
        // read_all's own error keeps its message; parser errors are wrapped with the file name.
        throw;
    } catch (const std::exception& error) {
        throw ProfileError(where + "/profile.yaml: " + error.what());
    }
    if (!document.is_object()) throw ProfileError(where + ": profile.yaml must be a mapping");
    RestoreProfile profile;
    profile.dir = dir;
    profile.id = text(document, "id", where);
    // The id must equal the folder name, so a profile cannot claim another folder's id.
    if (profile.id != dir.filename().string())
        throw ProfileError(where + ": id must equal the folder name");
    profile.texts = json::object();
    // Only "name" is required; the other three texts become "" when absent.
    for (const char* key : {"name", "name_zh", "description", "description_zh"})
        profile.texts[key] = text(document, key, where, std::string(key) == "name");
    auto connection = text(document, "connection", where);
    if (connection == "serial")
        profile.connection = Connection::serial;
    else if (connection == "ssh")
        profile.connection = Connection::ssh;
    else
        throw ProfileError(where + ": connection must be serial or ssh");
    auto steps = document.find("steps");
    // At least one step is required; each step's kind is checked against the connection parsed
    // above.
    if (steps == document.end() || !steps->is_array() || steps->empty())
        throw ProfileError(where + ": steps must list at least one step");
    for (std::size_t i = 0; i < steps->size(); ++i)
        profile.steps.push_back(step_of((*steps)[i], dir, profile.connection,
                                        where + " steps[" + std::to_string(i) + "]"));
    return profile;
}

std::string verify_file(const ProfileFile& file) {
    std::error_code error;
    // file_size fails for a missing or unreadable path, which is reported as missing.
    auto size = fs::file_size(file.path, error);
    if (error) throw ProfileError("Image " + file.name + " is missing");
    // The size is compared before the whole file is read and hashed, so a file of another length
    // is refused without reading it.
    if (size != file.size)
        throw ProfileError("Image " + file.name + " has " + std::to_string(size) +
                           " bytes, the profile expects " + std::to_string(file.size));
    auto content = read_all(file.path);
    if (content_updates::sha256_hex(content) != file.sha256)
        throw ProfileError("Image " + file.name + " does not match its SHA-256 checksum");
    // The returned bytes are exactly the ones that matched the checksum.
    return content;
}

} // namespace qx::restore
