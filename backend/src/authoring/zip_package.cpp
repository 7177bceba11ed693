#include "authoring/zip_package.h"

#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <sys/stat.h>
#include <vector>

#include <zip.h>

#include "authoring/file_tree.h"
#include "server/http.h"
#include "solutions/yaml_json.h"

namespace qx::authoring {
namespace {

namespace fs = std::filesystem;

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

[[noreturn]] void refuse(const std::string& detail) {
    throw http::HttpError(422, detail);
}

std::string archive_error(zip_t* archive) {
    return zip_strerror(archive);
}

// Opens the bytes as a read-only archive (the buffer must outlive the archive).
Archive open_archive(std::string_view bytes) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) refuse("The file could not be read as a zip archive");
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
    zip_error_fini(&error);
    if (!archive) {
        zip_source_free(source);
        refuse("The file is not a zip archive");
    }
    return Archive(archive);
}

bool is_link(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
        return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

// A relative path of plain segments: no "..", ".", empty or absolute parts, no
// backslashes or drive letters that another unpacker would read as a path.
bool is_safe_name(const std::string& name) {
    if (name.empty() || name.front() == '/' || name.find('\\') != std::string::npos ||
        name.find('\0') != std::string::npos || name.find(':') != std::string::npos)
        return false;
    std::size_t start = 0;
    while (start < name.size()) {
        auto end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const auto segment = name.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        start = end + 1;
    }
    return true;
}

// Archive-tool leftovers and hidden files (they would be invisible in the library).
bool ignored_entry(const std::string& name) {
    return name.starts_with("__MACOSX/") || name.starts_with('.') ||
           name.find("/.") != std::string::npos;
}

struct PlannedEntry {
    zip_uint64_t index;
    std::string name; // inside the solution
    std::uint64_t size;
};

// Checks every entry and returns the files to unpack, relative to the solution root
// (the archive root or its single top-level directory).
std::vector<PlannedEntry> plan_entries(zip_t* archive, const PackageLimits& limits) {
    const auto count = zip_get_num_entries(archive, 0);
    if (count < 0) refuse("The zip archive is damaged");
    if (static_cast<std::uint64_t>(count) > limits.max_entries)
        refuse("The zip archive has too many entries (" + std::to_string(count) + ", at most " +
               std::to_string(limits.max_entries) + ")");
    std::vector<PlannedEntry> files;
    std::uint64_t total = 0;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
            refuse("The zip archive is damaged: " + archive_error(archive));
        std::string name = stat.name;
        const bool directory = name.ends_with('/');
        if (directory) name.pop_back();
        if (!is_safe_name(name))
            refuse("The zip entry \"" + std::string(stat.name) +
                   "\" has an unsafe path (absolute, \"..\" or empty parts)");
        if (is_link(archive, i))
            refuse("The zip entry \"" + name + "\" is a link; links are not allowed");
        if (directory || ignored_entry(name)) continue;
        const std::uint64_t size = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
        if (size > limits.max_entry_bytes) refuse("The zip entry \"" + name + "\" is too large");
        total += size;
        if (total > limits.max_total_bytes) refuse("The zip archive is too large when unpacked");
        files.push_back({i, name, size});
    }
    return files;
}

// "" when solution.yaml is at the root, "dir/" when everything sits in one directory.
std::string solution_root(std::vector<PlannedEntry>& files) {
    for (const auto& file : files)
        if (file.name == "solution.yaml") return "";
    std::optional<std::string> top;
    for (const auto& file : files) {
        const auto slash = file.name.find('/');
        const auto first = slash == std::string::npos ? std::string() : file.name.substr(0, slash);
        if (first.empty() || (top && *top != first))
            top = std::string();
        else if (!top)
            top = first;
        if (top->empty()) break;
    }
    if (top && !top->empty())
        for (const auto& file : files)
            if (file.name == *top + "/solution.yaml") return *top + "/";
    refuse("The file is not a solution package: solution.yaml not found");
}

void read_entry(zip_t* archive, const PlannedEntry& entry, const PackageLimits& limits,
                const std::function<void(std::string_view)>& sink) {
    Entry file(zip_fopen_index(archive, entry.index, 0));
    if (!file)
        refuse("The zip entry \"" + entry.name + "\" cannot be read: " + archive_error(archive));
    std::vector<char> buffer(64 * 1024);
    std::uint64_t read_total = 0;
    for (;;) {
        const auto n = zip_fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) refuse("The zip entry \"" + entry.name + "\" is damaged");
        if (n == 0) break;
        read_total += static_cast<std::uint64_t>(n);
        // Sizes in the directory can lie; stop at what was announced and at the limit.
        if (read_total > entry.size || read_total > limits.max_entry_bytes)
            refuse("The zip entry \"" + entry.name + "\" is larger than announced");
        sink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
}

std::string read_text_entry(zip_t* archive, const PlannedEntry& entry,
                            const PackageLimits& limits) {
    std::string text;
    read_entry(archive, entry, limits, [&](std::string_view chunk) { text.append(chunk); });
    return text;
}

std::string package_id(zip_t* archive, const PlannedEntry& manifest, const PackageLimits& limits) {
    static const std::regex id_pattern{"[a-z0-9][a-z0-9_-]*"};
    nlohmann::json document;
    try {
        document = solutions::parse_yaml(read_text_entry(archive, manifest, limits));
    } catch (const std::runtime_error& error) {
        if (dynamic_cast<const http::HttpError*>(&error)) throw;
        refuse(std::string("The package's solution.yaml cannot be read: ") + error.what());
    }
    const auto id =
        document.is_object() ? document.value("id", nlohmann::json()) : nlohmann::json();
    if (!id.is_string() || !std::regex_match(id.get<std::string>(), id_pattern))
        refuse("The package's solution.yaml has no valid id");
    return id.get<std::string>();
}

void add_file(zip_t* archive, const fs::path& file, const std::string& name) {
    zip_source_t* source = zip_source_file(archive, file.c_str(), 0, -1);
    if (!source)
        throw std::runtime_error("cannot add " + file.string() + ": " + archive_error(archive));
    if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        throw std::runtime_error("cannot add " + name + ": " + archive_error(archive));
    }
}

} // namespace

void write_solution_zip(const fs::path& solution_dir, const std::string& id,
                        const fs::path& zip_path) {
    int error = 0;
    Archive archive(zip_open(zip_path.c_str(), ZIP_CREATE | ZIP_EXCL, &error));
    if (!archive) throw std::runtime_error("cannot create " + zip_path.string());
    for (const auto& relative : regular_files(solution_dir))
        add_file(archive.get(), solution_dir / relative, id + "/" + relative);
    if (zip_close(archive.get()) != 0) {
        const auto message = archive_error(archive.get());
        std::error_code ignored;
        fs::remove(zip_path, ignored);
        throw std::runtime_error("cannot write " + zip_path.string() + ": " + message);
    }
    archive.release(); // zip_close freed it
}

std::string extract_solution_zip(std::string_view zip_bytes, const fs::path& dest_parent,
                                 const PackageLimits& limits) {
    auto archive = open_archive(zip_bytes);
    auto files = plan_entries(archive.get(), limits);
    const auto root = solution_root(files);
    const PlannedEntry* manifest = nullptr;
    for (const auto& file : files)
        if (file.name == root + "solution.yaml") manifest = &file;
    const auto id = package_id(archive.get(), *manifest, limits);
    const auto dest = dest_parent / id;
    fs::create_directories(dest);
    for (const auto& file : files) {
        if (!file.name.starts_with(root))
            refuse("The zip entry \"" + file.name + "\" lies outside the solution directory");
        const auto target = dest / file.name.substr(root.size());
        std::error_code error;
        fs::create_directories(target.parent_path(), error);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (error || !out) refuse("The zip entry \"" + file.name + "\" cannot be unpacked");
        read_entry(archive.get(), file, limits, [&](std::string_view chunk) {
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        });
        if (!out.flush()) refuse("The zip entry \"" + file.name + "\" cannot be unpacked");
    }
    return id;
}

} // namespace qx::authoring
