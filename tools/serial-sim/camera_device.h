// `camera` mode: a camera that streams frames of a generated picture (moving faces on a
// gradient) with their detections, in the camera port's frame protocol.
#pragma once

#include "device.h"

namespace sim {

struct CameraSettings {
    int rate; // frames per second
    int width;
    int height;
    int quality;                    // JPEG quality
    std::vector<std::string> names; // one face per name; "unknown" is not recognised
    bool images;                    // false: detections only
    int damage_every;               // every Nth frame with a wrong checksum (0: never)
    int oversize_every;             // every Nth frame announcing a JPEG over the limit (0: never)
    long frames;                    // frames to send before falling silent (0: no end)
    int start_after_ms;             // silence before the first frame (a camera starting up)
};

class CameraDevice : public Device {
public:
    explicit CameraDevice(CameraSettings settings) : m_settings(std::move(settings)) {}
    void receive(std::string_view, Link&) override {}
    std::optional<std::chrono::milliseconds> tick_interval() const override {
        return std::chrono::milliseconds(1000 / m_settings.rate);
    }
    void tick(Link& link) override;

private:
    CameraSettings m_settings;
    long m_frame = 0;
    std::chrono::steady_clock::time_point m_first =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_settings.start_after_ms);
};

Mode camera_mode();

// The frame protocol's bytes for one frame (own encoder: it checks the document, not the
// service's code).
std::string camera_frame(std::string_view meta, std::string_view jpeg);

} // namespace sim
