/*
 * Drives the update flow. check fetches and parses the metadata and, when the release is newer,
 * stores it as the offer under m_mutex. download_and_install copies that offer, downloads its
 * package into a fresh private directory, verifies the minisign signature with the key captured at
 * check time and passes the file to the installer. m_download lets only one download run at a
 * time, while check may run alongside it and replace the offer without touching a download already
 * under way.
 */
#include "updater/updater.h"

#include "shared/http_fetch.h"
#include "shared/minisign.h"
#include "shared/version.h"
#include "supervisor/unique_fd.h"
#include "updater/package_installer.h"

#include <fcntl.h>
#include <unistd.h>

#include <spdlog/spdlog.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace orvanta::updater {

namespace {

// HTTP 204: fetch accepts it as a success, and check reads it as "no update".
constexpr unsigned no_content = 204;

std::string user_agent(const std::string& version) {
    return "orvanta-solution/" + version;
}

// Reads the whole file. Reaching end of file is the normal end, so only a failure before it,
// including failing to open, is an error.
Result<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return Error{"cannot read the downloaded package"};
    return content;
}

// Writes all of `data`, looping over partial writes and retrying a write interrupted by a signal.
Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0)
            return Error{std::string("cannot store the download: ") + strerror(errno)};
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return success();
}

} // namespace

Updater::Updater(std::string current_version, SourceLookup source, Installer installer)
    : m_current_version(std::move(current_version)), m_source(std::move(source)),
      m_installer(std::move(installer)) {}

Result<Json> Updater::check() {
    Result<UpdateSource> source = m_source();
    if (!source) return Error{source.error()};
    std::string text;
    unsigned status = 0;
    try {
        // A fetch error returns before the offer is touched, so a previous offer survives a failed
        // network check.
        status = shared::fetch(source.value().metadata_url, max_metadata_bytes,
                               user_agent(m_current_version),
                               {{}, [&text](std::string_view chunk) { text.append(chunk); }});
    } catch (const shared::FetchError& error) {
        return Error{std::string("update check failed: ") + error.what()};
    }
    std::lock_guard lock(m_mutex);
    // Cleared before parsing, so a 204, malformed metadata or a release that is not newer all
    // leave nothing to install.
    m_offer.reset();
    if (status == no_content) return Json();
    Result<Release> release = parse_release(text, source.value().metadata_url, platform_key());
    if (!release) return Error{release.error()};
    // Only a strictly newer version is offered; an equal version counts as up to date.
    if (shared::compare_versions(release.value().version, m_current_version) <= 0) {
        spdlog::info("Updater: release {} is not newer than {}", release.value().version,
                     m_current_version);
        return Json();
    }
    // The public key is stored with the release, so a later change of source cannot change which
    // key verifies this package.
    m_offer = Offer{release.value(), source.value().public_key};
    const Release& found = m_offer->release;
    return Json{{"version", found.version},
                {"body", found.notes},
                {"currentVersion", m_current_version},
                {"date", found.date}};
}

std::optional<Updater::Offer> Updater::offered() const {
    std::lock_guard lock(m_mutex);
    return m_offer;
}

Status Updater::download_to(const Offer& offer, const std::filesystem::path& file,
                            const ProgressSink& progress) const {
    // O_EXCL makes the open fail if the name already exists, so the download always goes into a
    // new file; mode 0600 keeps it readable by this user only.
    UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!out.valid()) return Error{std::string("cannot store the download: ") + strerror(errno)};
    try {
        shared::fetch(
            offer.release.package_url, max_package_bytes, user_agent(m_current_version),
            {[&progress](unsigned, std::optional<std::uint64_t> length) {
                 Json data = Json::object();
                 if (length) data["contentLength"] = *length;
                 progress({{"event", "Started"}, {"data", data}});
             },
             [&](std::string_view chunk) {
                 // A write failure is rethrown as FetchError to abort the transfer, and so ends up
                 // as "download failed: cannot store the download: …".
                 Status written = write_all(out.get(), chunk);
                 if (!written) throw shared::FetchError(written.error());
                 progress({{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
             }});
    } catch (const shared::FetchError& error) {
        return Error{std::string("download failed: ") + error.what()};
    }
    // Flushed to disk before the file is read back for verification.
    if (::fsync(out.get()) != 0)
        return Error{std::string("cannot store the download: ") + strerror(errno)};
    progress({{"event", "Finished"}});
    return success();
}

Status Updater::download_and_install(const ProgressSink& progress) {
    // try_to_lock: a second call made while a download runs fails at once instead of waiting.
    std::unique_lock busy(m_download, std::try_to_lock);
    if (!busy) return Error{"an update download is already running"};
    // A copy: a check during the download may replace m_offer without affecting this one.
    std::optional<Offer> offer = offered();
    if (!offer) return Error{"no update to install: check for updates first"};

    Result<PrivateDirectory> directory = PrivateDirectory::create();
    if (!directory) return Error{directory.error()};
    const auto file =
        directory.value().path() / ("orvanta-solution_" + offer->release.version + ".deb");
    Status downloaded = download_to(*offer, file, progress);
    if (!downloaded) return downloaded;

    // The file checked is the file installed: it stays in the private directory.
    Result<std::string> package = read_file(file);
    // The signature is checked over the bytes read back from disk, the same file the installer is
    // then given.
    if (!package) return Error{package.error()};
    try {
        shared::verify_minisign(package.value(), offer->release.signature,
                                shared::parse_minisign_key(offer->public_key));
    } catch (const shared::SignatureError& error) {
        return Error{std::string("the update's signature is not valid: ") + error.what()};
    }
    spdlog::info("Updater: installing verified release {}", offer->release.version);
    // Reached only after verification succeeded; `directory` removes the package when this
    // function returns, after the installer has finished.
    return m_installer(file);
}

} // namespace orvanta::updater
