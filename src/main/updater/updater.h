// The application updater: checks the update source for a newer release, downloads it with
// progress events, verifies its minisign signature and hands it to the installer.
#pragma once

#include "supervisor/result.h"
#include "updater/package_installer.h"
#include "updater/release_metadata.h"
#include "updater/update_source.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace orvanta::updater {

using Json = nlohmann::json;

// Receives {"event": "Started", "data": {"contentLength": n}}, {"event": "Progress",
// "data": {"chunkLength": n}} and {"event": "Finished"}.
using ProgressSink = std::function<void(const Json& event)>;
using SourceLookup = std::function<Result<UpdateSource>()>;
using Installer = std::function<Status(const std::filesystem::path& package)>;

inline constexpr std::size_t max_metadata_bytes = 1024 * 1024;
inline constexpr std::size_t max_package_bytes = std::size_t{1} << 30;

class Updater {
public:
    Updater(std::string current_version, SourceLookup source = configured_update_source,
            Installer installer = install_package);

    // The update descriptor ({version, body, currentVersion, date}) of a release newer than
    // this one, null when there is none (no newer release, or the source answered 204).
    Result<Json> check();

    // Downloads, verifies and installs the release the last check found: only that one, and
    // only with the key in effect at that check.
    Status download_and_install(const ProgressSink& progress);

private:
    struct Offer {
        Release release;
        std::string public_key;
    };
    std::optional<Offer> offered() const;
    Status download_to(const Offer& offer, const std::filesystem::path& file,
                       const ProgressSink& progress) const;

    std::string m_current_version;
    SourceLookup m_source;
    Installer m_installer;
    mutable std::mutex m_mutex; // guards m_offer
    std::optional<Offer> m_offer;
    std::mutex m_download; // one download at a time
};

} // namespace orvanta::updater
