// A restore profile: how one device type is brought back to its factory state. Profiles are
// data shipped beside the solutions (restore_profiles/<id>/profile.yaml plus the images and
// scripts it names), so a new board needs no new code. See docs/restore.md for the format.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "solutions/localize.h"

namespace qx::restore {

class ProfileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class StepKind { esp32_rom, xmodem_boot, ssh_script };
enum class Connection { serial, ssh };

// A file of the profile with the size and SHA-256 it must have.
struct ProfileFile {
    std::filesystem::path path; // inside the profile's directory
    std::string name;           // as the profile names it
    std::uint64_t size = 0;
    std::string sha256;       // 64 lower-case hex digits
    std::uint32_t offset = 0; // flash address (ESP32 images)
};

// One exchange with a bootloader's console: send `send` (may be empty), then wait until
// `expect` (may be empty) has arrived.
struct PromptExchange {
    std::string send;
    std::string expect;
    std::chrono::milliseconds timeout{5000};
};

struct RestoreStep {
    std::string id;
    nlohmann::json name; // {name, name_zh} as written
    StepKind kind = StepKind::esp32_rom;
    std::string port_role; // serial steps: "esp32" or "himax"
    int baud = 115200;
    std::string chip; // what the device must report before anything is written
    std::vector<ProfileFile> images;
    // xmodem_boot: the exchange that shows the chip id (the text after `chip_prefix` up to
    // the end of its line), the burn command sequence before the upload, the exchanges after.
    PromptExchange identify;
    std::string chip_prefix;
    std::vector<PromptExchange> burn;
    std::vector<PromptExchange> finish;
    // ssh_script: the script run on the device (from the profile only).
    ProfileFile script;
    std::chrono::seconds script_timeout{300};
};

struct RestoreProfile {
    std::string id;
    nlohmann::json texts; // name, description and their _zh twins
    Connection connection = Connection::serial;
    std::vector<RestoreStep> steps;
    std::filesystem::path dir;

    std::string name(solutions::Lang lang) const;
    std::string description(solutions::Lang lang) const;
};

// Reads <dir>/profile.yaml; throws ProfileError naming what is wrong. Paths must stay
// inside `dir`. Files are not read here (see verify_file).
RestoreProfile load_profile(const std::filesystem::path& dir);

// The file's content after checking its size and SHA-256; throws ProfileError otherwise.
std::string verify_file(const ProfileFile& file);

std::string step_name(const RestoreStep& step, solutions::Lang lang);

} // namespace qx::restore
