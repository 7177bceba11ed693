/*
 * Moves solutions in and out of zip packages. Export adds each regular file of a solution as
 * "{id}/{relative path}" and writes the archive in zip_close. Import lists entries through SafeZip
 * under the package limits and drops directories and ignored entries. It then finds where
 * solution.yaml sits, strips any shared top directory, reads the id from that manifest and
 * extracts every file under dest_parent/{id}. SafeZip refusals become 422 errors with the refusal
 * text.
 */
#include "authoring/zip_package.h"

#include <algorithm>
#include <memory>
#include <vector>

#include <zip.h>

#include "archive/safe_zip.h"
#include "authoring/file_tree.h"
#include "server/http.h"
#include "solutions/solution_id.h"
#include "solutions/yaml_json.h"

namespace qx::authoring {
namespace {

namespace fs = std::filesystem;

struct ArchiveCloser {
    // zip_discard frees the archive without writing it, so an exception thrown before zip_close
    // leaves no half-written zip.
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

[[noreturn]] void refuse(const std::string& detail) {
    throw http::HttpError(422, detail);
}

std::string archive_error(zip_t* archive) {
    return zip_strerror(archive);
}

// Archive-tool leftovers and hidden files (they would be invisible in the library).
bool ignored_entry(const std::string& name) {
    // Drops "__MACOSX/…" folders, ".DS_Store" at the root and any file below a dot-directory such
    // as "x/.git/HEAD".
    return name.starts_with("__MACOSX/") || name.starts_with('.') ||
           name.find("/.") != std::string::npos;
}

// The files to unpack: every entry checked, directories and ignored entries left out.
std::vector<archive::ZipEntry> planned_files(const archive::SafeZip& zip,
                                             const PackageLimits& limits) {
    std::vector<archive::ZipEntry> files;
    // zip.entries applies the limits to every entry, including the ones dropped here.
    for (auto& entry : zip.entries(limits))
        if (!entry.directory && !ignored_entry(entry.name)) files.push_back(std::move(entry));
    return files;
}

// How many leading segments every file shares before solution.yaml: 0 when it is at the
// archive root, 1 when everything sits in one directory.
std::size_t solution_depth(const std::vector<archive::ZipEntry>& files) {
    auto is_manifest = [](const archive::ZipEntry& file, std::size_t depth) {
        return file.segments.size() == depth + 1 && file.segments.back() == "solution.yaml";
    };
    // A root-level solution.yaml wins even if other files sit in folders.
    for (const auto& file : files)
        if (is_manifest(file, 0)) return 0;
    if (files.empty()) refuse("The file is not a solution package: solution.yaml not found");
    const auto& top = files.front().segments.front();
    bool one_root = true, has_manifest = false;
    for (const auto& file : files) {
        // Each file must have at least two segments under the same first one, so a stray root file
        // such as "readme.txt" next to "pkg/" is refused.
        one_root = one_root && file.segments.size() > 1 && file.segments.front() == top;
        has_manifest = has_manifest || is_manifest(file, 1);
    }
    // For example, "pkg/solution.yaml" with "pkg/a.md" gives 1, while "a/b/solution.yaml" is
    // refused because only depths 0 and 1 are accepted.
    if (!one_root || !has_manifest)
        refuse("The file is not a solution package: solution.yaml not found");
    return 1;
}

std::string package_id(const archive::SafeZip& zip, const archive::ZipEntry& manifest) {
    std::string text;
    zip.read(manifest, [&](std::string_view chunk) { text.append(chunk); });
    nlohmann::json document;
    try {
        // The whole manifest is read into `text` first, and any YAML error becomes a 422 that
        // quotes the parser.
        document = solutions::parse_yaml(text);
    } catch (const std::runtime_error& error) {
        refuse(std::string("The package's solution.yaml cannot be read: ") + error.what());
    }
    // A manifest that is not a mapping, or that lacks "id", gives null here and is refused below.
    const auto id =
        document.is_object() ? document.value("id", nlohmann::json()) : nlohmann::json();
    if (!id.is_string() || !solutions::is_solution_id(id.get<std::string>()))
        refuse("The package's solution.yaml has no valid id");
    return id.get<std::string>();
}

template <typename Package>
std::string unpack(const Package& package, const fs::path& dest_parent,
                   const PackageLimits& limits) {
    const archive::SafeZip zip(package);
    auto files = planned_files(zip, limits);
    const auto depth = solution_depth(files);
    // With depth 1, every file has at least two segments, so stripping one never leaves an empty
    // path.
    for (auto& file : files)
        file.segments.erase(file.segments.begin(),
                            file.segments.begin() + static_cast<std::ptrdiff_t>(depth));
    const auto manifest = std::find_if(files.begin(), files.end(), [](const auto& file) {
        return file.segments.size() == 1 && file.segments.front() == "solution.yaml";
    });
    // solution_depth has already ensured that one manifest has exactly one segment after
    // stripping, so the find cannot return end.
    const auto id = package_id(zip, *manifest);
    // The id has passed is_solution_id, so dest is one folder directly below dest_parent.
    const auto dest = dest_parent / id;
    fs::create_directories(dest);
    for (const auto& file : files)
        zip.extract(file, dest);
    return id;
}

void add_file(zip_t* archive, const fs::path& file, const std::string& name) {
    // Offsets 0 and -1 take the whole file. libzip reads it only when the archive is closed.
    zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
    if (!source)
        throw std::runtime_error("cannot add " + file.string() + ": " + archive_error(archive));
    if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        // When zip_file_add fails, the source still belongs to the caller and must be freed here.
        // After success the archive owns it.
        zip_source_free(source);
        throw std::runtime_error("cannot add " + name + ": " + archive_error(archive));
    }
}

template <typename Package>
std::string refused_in_words(const Package& package, const fs::path& dest_parent,
                             const PackageLimits& limits) {
    try {
        return unpack(package, dest_parent, limits);
    } catch (const archive::ZipRefused& refused) {
        // Only SafeZip refusals are turned into 422s here. HttpErrors from refuse pass through
        // unchanged, as do I/O errors.
        refuse(refused.what());
    }
}

} // namespace

void write_solution_zip(const fs::path& solution_dir, const std::string& id,
                        const fs::path& zip_path) {
    int error = 0;
    // ZIP_EXCL makes the open fail when zip_path already exists, so an existing file is never
    // overwritten.
    Archive archive(zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_EXCL, &error));
    if (!archive) throw std::runtime_error("cannot create " + zip_path.string());
    for (const auto& relative : regular_files(solution_dir))
        add_file(archive.get(), solution_dir / relative, id + "/" + relative);
    if (zip_close(archive.get()) != 0) {
        // After a failed zip_close the archive is still open, so the message is read from it, and
        // the unique_ptr's zip_discard later frees it.
        const auto message = archive_error(archive.get());
        std::error_code ignored;
        fs::remove(zip_path, ignored);
        throw std::runtime_error("cannot write " + zip_path.string() + ": " + message);
    }
    // Releases the pointer so the deleter does not discard an archive that zip_close already
    // freed.
    archive.release(); // zip_close freed it
}

std::string extract_solution_zip(std::string_view zip_bytes, const fs::path& dest_parent,
                                 const PackageLimits& limits) {
    return refused_in_words(zip_bytes, dest_parent, limits);
}

std::string extract_solution_zip(const FileWindow& zip_file, const fs::path& dest_parent,
                                 const PackageLimits& limits) {
    return refused_in_words(zip_file, dest_parent, limits);
}

} // namespace qx::authoring
