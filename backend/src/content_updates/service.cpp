/*
 * ContentUpdates ties fetching, checking and installing together. fetch_index downloads the index
 * and its .minisig, verifies the signature with the source's key, and only then parses the index.
 * pending keeps the entries that are new or newer than the installed copy; check reports them.
 * download and download_all install them through install, which fetches the package, hands it to
 * install_package and then invalidates the store's entry. Both installing calls hold
 * m_install_mutex, so only one install runs at a time; check takes no lock.
 */
#include "content_updates/service.h"

#include <algorithm>

#include <spdlog/spdlog.h>

#include "content_updates/http_fetch.h"
#include "content_updates/installer.h"
#include "content_updates/minisign.h"
#include "content_updates/version.h"

namespace qx::content_updates {
namespace {

// The index's minisign signature lies beside it: "{index address}.minisig".
constexpr const char* kSignatureSuffix = ".minisig";
// Cap for the signature download, far below the index cap.
constexpr std::size_t kMaxSignatureBytes = 4096;

std::string installed_version(const solutions::Solution& solution) {
    const auto found = solution.manifest.find("version");
    return found != solution.manifest.end() && found->is_string() ? found->get<std::string>()
                                                                  : std::string();
}

nlohmann::json item_json(const IndexEntry& entry, const solutions::Solution* installed,
                         solutions::Lang lang) {
    // The index's own name wins. When it has none for `lang`, the installed manifest's name is
    // used; with neither, "name" is JSON null.
    auto name = solutions::localized_text(entry.names, "name", lang);
    if (name.empty() && installed)
        name = solutions::localized_text(installed->manifest, "name", lang);
    nlohmann::json item = {{"solution_id", entry.id},
                           {"name", name.empty() ? nlohmann::json() : nlohmann::json(name)},
                           {"is_new", installed == nullptr},
                           {"size", entry.size},
                           {"version", entry.version}};
    if (installed) item["current_version"] = installed_version(*installed);
    return item;
}

} // namespace

ContentUpdates::ContentUpdates(std::function<ContentSource()> source,
                               std::optional<std::filesystem::path> updates_dir,
                               std::shared_ptr<solutions::SolutionStore> store)
    : m_source(std::move(source)), m_updates_dir(std::move(updates_dir)),
      m_store(std::move(store)) {
    // Clears staging directories left by an earlier crash before any install can begin.
    if (m_updates_dir) remove_stale_staging(*m_updates_dir);
}

std::vector<IndexEntry> ContentUpdates::fetch_index(const ContentSource& source) const {
    MinisignKey key;
    try {
        // The key is parsed before anything is downloaded, so an unusable key fails without
        // network traffic.
        key = parse_minisign_key(source.public_key);
    } catch (const SignatureError& error) {
        throw SignatureError(std::string("the content source's public key cannot be used: ") +
                             error.what());
    }
    const auto& url = source.index_url;
    const auto index = fetch_bytes(url, kMaxIndexBytes);
    std::string signature;
    try {
        // Any failure to fetch the signature, such as a 404 status, is reported as an unsigned
        // index rather than a fetch error.
        signature = fetch_bytes(url + kSignatureSuffix, kMaxSignatureBytes);
    } catch (const FetchError& error) {
        throw SignatureError("the index is not signed (" + url + kSignatureSuffix +
                             " cannot be fetched: " + error.what() + ")");
    }
    try {
        // The verified bytes are exactly the ones parsed next, so unsigned text never reaches
        // parse_content_index.
        verify_minisign(index, signature, key);
    } catch (const SignatureError& error) {
        throw SignatureError(std::string("the index's signature is not valid: ") + error.what());
    }
    return parse_content_index(index, url);
}

std::vector<ContentUpdates::Pending> ContentUpdates::pending(std::vector<IndexEntry> entries) {
    std::vector<Pending> result;
    for (auto& entry : entries) {
        auto installed = m_store->find(entry.id);
        // A copy in the writable library (created or edited here) hides any update, so
        // offering one would change nothing the user sees.
        if (installed && installed->layer == "library") continue;
        std::string current = installed ? installed_version(*installed) : std::string();
        // A malformed installed version counts as no version: the update repairs it.
        if (!is_valid_version(current)) current.clear();
        // Example: with 1.2.0 installed, an index version of 1.3.0 is kept, while 1.2.0 or 1.1.0
        // is skipped. An entry not installed at all is always kept.
        if (installed && compare_versions(entry.version, current) <= 0) continue;
        result.push_back({std::move(entry), std::move(installed)});
    }
    return result;
}

nlohmann::json ContentUpdates::check(solutions::Lang lang) {
    auto updates = nlohmann::json::array();
    auto fresh = nlohmann::json::array();
    // The source is read once, so the returned index_url is the one actually fetched.
    const auto source = m_source();
    for (const auto& item : pending(fetch_index(source)))
        (item.installed ? updates : fresh)
            .push_back(item_json(item.entry, item.installed.get(), lang));
    return {
        {"available_updates", updates}, {"new_solutions", fresh}, {"index_url", source.index_url}};
}

const std::filesystem::path& ContentUpdates::require_updates_dir() const {
    if (!m_updates_dir)
        throw NoUpdatesDirectory(
            "Content updates cannot be installed: QX_SOLUTIONS_UPDATES_DIR is not set");
    return *m_updates_dir;
}

void ContentUpdates::install(const IndexEntry& entry) {
    // The cap equals the index's size, so a longer body fails while reading; a shorter one is
    // caught just below.
    const auto package = fetch_bytes(entry.url, entry.size);
    if (package.size() != entry.size)
        throw InstallError("the download has " + std::to_string(package.size()) +
                           " bytes; the index says " + std::to_string(entry.size));
    install_package(require_updates_dir(), entry.id, package, entry.sha256);
    // Runs after the rename succeeds, so the store's next lookup sees the new copy.
    m_store->invalidate(entry.id);
    spdlog::info("content update: solution {} version {} installed", entry.id, entry.version);
}

nlohmann::json ContentUpdates::download(const std::string& solution_id) {
    // The directory check comes before the lock and the network, so a missing directory fails at
    // once.
    require_updates_dir(); // 503 before anything is fetched
    std::lock_guard lock(m_install_mutex);
    auto entries = fetch_index(m_source());
    auto listed = std::find_if(entries.begin(), entries.end(),
                               [&](const IndexEntry& entry) { return entry.id == solution_id; });
    if (listed == entries.end())
        throw UnknownSolution("The content index has no solution \"" + solution_id + "\"");
    const auto version = listed->version;
    // Routed through pending, so a library copy or an equal version answers up_to_date instead of
    // reinstalling.
    auto todo = pending({*listed});
    if (todo.empty())
        return {{"solution_id", solution_id}, {"status", "up_to_date"}, {"version", version}};
    install(todo.front().entry);
    return {{"solution_id", solution_id}, {"status", "updated"}, {"version", version}};
}

nlohmann::json ContentUpdates::download_all() {
    require_updates_dir(); // 503 before anything is fetched
    std::lock_guard lock(m_install_mutex);
    auto results = nlohmann::json::array();
    // The index is fetched and verified once. A failure there throws for the whole call, while a
    // failure in one package is recorded in its result.
    for (const auto& item : pending(fetch_index(m_source()))) {
        nlohmann::json result = {{"solution_id", item.entry.id}, {"version", item.entry.version}};
        try {
            install(item.entry);
            result["status"] = "updated";
        } catch (const std::exception& failure) {
            // One broken package must not keep the others from being installed.
            spdlog::warn("content update of {} failed: {}", item.entry.id, failure.what());
            result["status"] = "failed";
            // "detail" carries the exception message for that one solution.
            result["detail"] = failure.what();
        }
        results.push_back(std::move(result));
    }
    return {{"results", results}};
}

} // namespace qx::content_updates
