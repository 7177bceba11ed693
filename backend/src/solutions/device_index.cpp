/*
 * Builds two JSON views of the devices that solutions describe under intro.device_catalog. One is
 * a flat catalogue with one entry per described device; the other groups devices by category,
 * counting how many enabled solutions reference each. described_devices maps each ref to the first
 * solution and entry that describe it, in ref order because it is a std::map. Groups come in
 * kCategories order first, then unknown categories alphabetically.
 */
#include "solutions/device_index.h"

#include <map>
#include <vector>

namespace qx::solutions {
namespace {

using nlohmann::json;

struct CategoryName {
    const char* id;
    const char* en;
    const char* zh;
};

// Known device categories in display order; others follow under their own id.
constexpr CategoryName kCategories[] = {
    {"computer", "Computers", "计算机"},
    {"sbc", "Single-board computers", "单板计算机"},
    {"camera", "Cameras", "摄像头"},
    {"sensor", "Sensors", "传感器"},
    {"controller", "Controllers", "控制器"},
    {"display", "Displays", "显示设备"},
    {"network", "Network devices", "网络设备"},
    {"other", "Other devices", "其他设备"},
};

std::string category_name(const std::string& id, Lang lang) {
    for (const auto& category : kCategories)
        if (id == category.id) return lang == Lang::zh ? category.zh : category.en;
    // An unknown category is shown under its own id.
    return id;
}

std::string asset_url(const std::string& solution_id, const std::string& reference) {
    // Absolute URLs and /api/ paths pass through unchanged. A plain name goes under the solution's
    // asset route: solution "s" with "a.png" gives "/api/solutions/s/assets/a.png".
    if (reference.empty() || reference.rfind("http://", 0) == 0 ||
        reference.rfind("https://", 0) == 0 || reference.rfind("/api/", 0) == 0)
        return reference;
    return "/api/solutions/" + solution_id + "/assets/" + reference;
}

// (solution, catalogue entry) for every device ref, first description wins.
std::map<std::string, std::pair<const Solution*, const json*>>
described_devices(const Catalogue& catalogue) {
    std::map<std::string, std::pair<const Solution*, const json*>> devices;
    for (const auto& solution : catalogue.solutions) {
        // Pointers into the manifest itself, which outlives the returned map.
        const auto intro = solution->manifest.find("intro");
        if (intro == solution->manifest.end() || !intro->is_object()) continue;
        const auto found = intro->find("device_catalog");
        if (found == intro->end() || !found->is_object()) continue;
        for (const auto& [ref, info] : found->items())
            if (info.is_object()) devices.try_emplace(ref, solution.get(), &info);
    }
    return devices;
}

} // namespace

json device_catalog(const Catalogue& catalogue) {
    auto result = json::array();
    for (const auto& [ref, source] : described_devices(catalogue)) {
        // The entry is localized with English as the language.
        auto entry = localize(*source.second, Lang::en);
        entry["id"] = ref;
        // A device without a name is shown under its ref.
        if (!entry.contains("name")) entry["name"] = ref;
        entry["image"] = asset_url(source.first->id, entry.value("image", ""));
        entry["category"] = entry.value("category", "other");
        result.push_back(std::move(entry));
    }
    return result;
}

json device_filter_groups(const Catalogue& catalogue, const std::set<std::string>& disabled,
                          Lang lang) {
    // Descriptions come from every solution, disabled ones included, while counts below come only
    // from enabled ones.
    const auto described = described_devices(catalogue);
    std::map<std::string, int> counts;
    std::vector<std::string> order;
    for (const auto& solution : catalogue.solutions) {
        if (disabled.contains(solution->id)) continue;
        for (const auto& ref : solution->device_refs)
            if (counts[ref]++ == 0) order.push_back(ref);
    }
    std::map<std::string, json> groups;
    for (const auto& ref : order) {
        const auto found = described.find(ref);
        // An undescribed device gets an empty object, so it lands in "other" and is named by its
        // ref.
        const json info = found == described.end() ? json::object() : *found->second.second;
        const auto name = localized_text(info, "name", lang);
        const auto category = info.value("category", "other");
        auto& devices = groups[category];
        if (devices.is_null()) devices = json::array();
        devices.push_back(
            {{"ref", ref}, {"name", name.empty() ? ref : name}, {"solution_count", counts[ref]}});
    }
    auto result = json::array();
    auto add = [&](const std::string& id) {
        if (auto found = groups.find(id); found != groups.end()) {
            result.push_back(
                {{"id", id}, {"name", category_name(id, lang)}, {"devices", found->second}});
            // Erasing a group keeps it from being added twice.
            groups.erase(found);
        }
    };
    for (const auto& category : kCategories)
        add(category.id);
    // The categories left over are not in kCategories; std::map yields them alphabetically.
    while (!groups.empty())
        add(groups.begin()->first);
    return {{"groups", result}};
}

} // namespace qx::solutions
