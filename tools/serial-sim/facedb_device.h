// `facedb` mode: a face database on its own port, in memory, speaking the database line
// protocol: list, rename, delete, enroll (with progress events) and enroll_cancel.
#pragma once

#include <nlohmann/json.hpp>

#include "device.h"

namespace sim {

struct FaceDbSettings {
    std::vector<std::string> faces;
    int max;
    int sample_ms; // time per collected sample while enrolling
    bool silent;   // never answer (a hung device)
};

class FaceDbDevice : public Device {
public:
    explicit FaceDbDevice(FaceDbSettings settings);
    void receive(std::string_view bytes, Link& link) override;
    std::optional<std::chrono::milliseconds> tick_interval() const override;
    void tick(Link& link) override;

private:
    void handle(const nlohmann::json& request, Link& link);
    void send(const nlohmann::json& message, Link& link);
    nlohmann::json failure(const nlohmann::json& id, const std::string& code,
                           const std::string& error);

    FaceDbSettings m_settings;
    std::vector<std::string> m_faces;
    LineSplitter m_lines{4096};
    struct Enrollment {
        std::string name;
        int samples = 0;
        int min_samples = 0;
        std::chrono::steady_clock::time_point ends;
    };
    std::optional<Enrollment> m_enrollment;
};

Mode facedb_mode();

} // namespace sim
