/*
 * Turns a solution's manifest and its English and Chinese guides into the JSON documents that are
 * served. build_documents collects device refs and builds the preset documents once. It reuses
 * them in the detail document, with per-step devices removed, and in the deployment document.
 * Summary, detail and deployment are then localized for each language: the summary is stored as
 * JSON, the other two as serialized text. Guide texts are merged into "section" objects through
 * put_bilingual. preset_section and device_group_section answer later lookups from the stored
 * deployment document or from the manifest.
 */
#include "solutions/documents.h"

#include <algorithm>

#include "solutions/manifest.h"
#include "solutions/markdown.h"

namespace qx::solutions {
namespace {

using nlohmann::json;

const Guide& english(const Solution& solution) {
    return solution.guide_for(Lang::en);
}
const Guide& chinese(const Solution& solution) {
    return solution.guide_for(Lang::zh);
}

// Sets `key` and, when the Chinese text is given and differs, `key_zh`.
void put_bilingual(json& object, const std::string& key, const std::string& en,
                   const std::string& zh) {
    // With both texts empty, the key is left as it was. Example: en "Setup" and zh "" give only
    // `title`.
    if (en.empty() && zh.empty()) return;
    object[key] = en;
    // A Chinese text equal to the English one is not repeated.
    if (!zh.empty() && zh != en) object[key + "_zh"] = zh;
}

void copy_keys(const json& from, json& to, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        // Example: "name" copies name, name_zh and name_i18n, each only when present.
        for (const auto& name :
             {std::string(key), std::string(key) + "_zh", std::string(key) + "_i18n"})
            if (const auto found = from.find(name); found != from.end()) to[name] = *found;
    }
}

// success_message fields are Markdown in solution.yaml and HTML in the served documents.
void render_messages(json& block) {
    // A block that is not an object is left alone.
    if (!block.is_object()) return;
    for (const char* key : {"success_message", "success_message_zh"})
        if (const auto found = block.find(key); found != block.end() && found->is_string())
            *found = render_markdown(found->get<std::string>());
    // Every string value in the _i18n object is rendered as well.
    if (auto found = block.find("success_message_i18n"); found != block.end() && found->is_object())
        for (auto& entry : *found)
            if (entry.is_string()) entry = render_markdown(entry.get<std::string>());
}

// Title and the three HTML texts of a step or target section, in both languages.
template <typename Section>
void put_guide_texts(json& section, const Section* en, const Section* zh) {
    // A missing guide gives an empty text, so put_bilingual leaves the key untouched when both
    // guides lack it.
    auto text = [](const Section* guide, std::string Section::*member) {
        return guide ? guide->*member : std::string();
    };
    for (const auto& [key, member] :
         {std::pair{"title", &Section::title}, std::pair{"description", &Section::description},
          std::pair{"troubleshoot", &Section::troubleshoot},
          std::pair{"post_deploy", &Section::post_deploy}})
        put_bilingual(section, key, text(en, member), text(zh, member));
}

const TargetGuide* find_target(const StepGuide* step, const std::string& id) {
    if (!step) return nullptr;
    for (const auto& target : step->targets)
        if (target.id == id) return &target;
    return nullptr;
}

json target_document(json target, const TargetGuide* en, const TargetGuide* zh) {
    // Guide text replaces the same keys from the manifest's section; keys that both guides lack
    // keep the manifest's value.
    auto section = target.value("section", json::object());
    put_guide_texts(section, en, zh);
    // Wiring is copied into the section; the top-level wiring stays as well.
    if (target.contains("wiring")) section["wiring"] = target["wiring"];
    target["section"] = std::move(section);
    return target;
}

// A deployment step with the guide's texts for it (from `preset_id`'s section when given).
json step_document(const Solution& solution, const json& step, const std::string& preset_id) {
    // The step must carry a string id, or nlohmann's get throws.
    const auto id = step["id"].get<std::string>();
    const auto* en = english(solution).find_step(id, preset_id);
    const auto* zh = chinese(solution).find_step(id, preset_id);
    auto document = step;
    auto section = step.value("section", json::object());
    put_guide_texts(section, en, zh);
    // Subtitle and its _zh and _i18n variants go into the section.
    copy_keys(step, section, {"subtitle"});
    if (step.contains("wiring")) section["wiring"] = step["wiring"];
    document["section"] = std::move(section);
    // `targets` is keyed by target id, and each entry is replaced by its document.
    if (auto targets = document.find("targets"); targets != document.end())
        for (auto& [target_id, target] : targets->items())
            target =
                target_document(target, find_target(en, target_id), find_target(zh, target_id));
    return document;
}

std::string default_device(const json& group) {
    // The default device is chosen by group type. quantity uses device_ref, single uses `default`,
    // and multiple uses the first default selection if it is a string. Otherwise the first
    // option's device_ref is used. Example: multiple with empty default_selections and options
    // [{device_ref:"x"}] gives "x".
    const auto type = group.value("type", "single");
    if (type == "quantity") return group.value("device_ref", "");
    if (type == "single" && group.contains("default")) return group.value("default", "");
    if (type == "multiple") {
        const auto selections = group.value("default_selections", json::array());
        if (!selections.empty() && selections[0].is_string()) return selections[0];
    }
    const auto options = group.value("options", json::array());
    return options.empty() ? std::string() : options[0].value("device_ref", "");
}

const DeviceGroupGuide* find_group(const PresetGuide* preset, const std::string& id) {
    if (!preset) return nullptr;
    for (const auto& group : preset->device_groups)
        if (group.id == id) return &group;
    return nullptr;
}

// The group's text followed by the chosen device's, as HTML.
std::string group_text(const DeviceGroupGuide* group, const std::string& device_ref) {
    // Without a guide group, there is no text.
    if (!group) return {};
    std::string text = group->description;
    for (const auto& option : group->options)
        if (option.ref == device_ref) text += option.description;
    return text;
}

json device_group_document(const Solution& solution, json group, const std::string& preset_id) {
    const auto catalog =
        solution.manifest.value("intro", json::object()).value("device_catalog", json::object());
    auto fill_info = [&](json& holder) {
        const auto ref = holder.value("device_ref", "");
        // An existing device_info is kept; only refs found in the catalogue are filled in.
        if (!holder.contains("device_info") && catalog.contains(ref))
            holder["device_info"] = catalog[ref];
    };
    if (auto options = group.find("options"); options != group.end())
        for (auto& option : *options)
            fill_info(option);
    // Groups that name a single device_ref directly are filled in too.
    if (group.contains("device_ref")) fill_info(group);
    const auto id = group["id"].get<std::string>();
    const auto device = default_device(group);
    const auto* en = find_group(english(solution).find_preset(preset_id), id);
    const auto* zh = find_group(chinese(solution).find_preset(preset_id), id);
    json section = json::object();
    put_bilingual(section, "title", en ? en->title : "", zh ? zh->title : "");
    // The description uses the text of the group's default device.
    put_bilingual(section, "description", group_text(en, device), group_text(zh, device));
    group["section"] = std::move(section);
    return group;
}

std::vector<std::string> preset_step_ids(const Solution& solution, const json& preset) {
    std::vector<std::string> ids;
    // An explicit `steps` list wins; otherwise the English guide's steps for the preset give the
    // order, and with neither the list is empty.
    if (const auto steps = preset.find("steps"); steps != preset.end()) {
        for (const auto& id : *steps)
            ids.push_back(id);
    } else if (const auto* guide = english(solution).find_preset(preset["id"])) {
        for (const auto& step : guide->steps)
            ids.push_back(step.id);
    }
    return ids;
}

json preset_document(const Solution& solution, const json& preset) {
    const auto id = preset["id"].get<std::string>();
    auto document = preset;
    // The step ids are dropped; the full step documents go into `devices` instead.
    document.erase("steps");
    const auto* en = english(solution).find_preset(id);
    const auto* zh = chinese(solution).find_preset(id);
    json section = json::object();
    put_bilingual(section, "title", en ? en->title : "", zh ? zh->title : "");
    put_bilingual(section, "description", en ? en->description : "", zh ? zh->description : "");
    document["section"] = std::move(section);
    auto devices = json::array();
    for (const auto& step_id : preset_step_ids(solution, preset))
        devices.push_back(
            step_document(solution, *find_by_id(manifest_steps(solution.manifest), step_id), id));
    document["devices"] = std::move(devices);
    if (auto groups = document.find("device_groups"); groups != document.end())
        for (auto& group : *groups)
            group = device_group_document(solution, group, id);
    if (auto completion = document.find("completion"); completion != document.end())
        render_messages(*completion);
    return document;
}

std::vector<std::string> collect_device_refs(const json& manifest) {
    // Group refs and option refs come first, preset by preset, then catalogue keys. Each ref is
    // kept only once, at its first position.
    std::vector<std::string> refs;
    auto add = [&](const json& ref) {
        if (ref.is_string() && std::find(refs.begin(), refs.end(), ref) == refs.end())
            refs.push_back(ref);
    };
    for (const auto& preset : manifest_presets(manifest))
        for (const auto& group : preset.value("device_groups", json::array())) {
            if (group.contains("device_ref")) add(group["device_ref"]);
            for (const auto& option : group.value("options", json::array()))
                add(option.value("device_ref", json()));
        }
    const auto intro = manifest.value("intro", json::object());
    const auto catalog = intro.value("device_catalog", json::object());
    for (const auto& [ref, info] : catalog.items())
        add(ref);
    return refs;
}

json summary_document(const Solution& solution) {
    const auto& manifest = solution.manifest;
    const auto intro = manifest.value("intro", json::object());
    // Missing solution_type and category default to "solution" and "general".
    json summary = {{"id", solution.id},
                    {"solution_type", manifest.value("solution_type", "solution")},
                    {"category", manifest.value("category", "general")},
                    {"device_refs", solution.device_refs}};
    copy_keys(manifest, summary, {"name", "summary"});
    copy_keys(intro, summary, {"cover_image", "tags"});
    // Difficulty and estimated time come from intro.stats.
    copy_keys(intro.value("stats", json::object()), summary, {"difficulty", "estimated_time"});
    return summary;
}

json detail_document(const Solution& solution, const json& summary, const json& presets) {
    const auto& manifest = solution.manifest;
    const auto intro = manifest.value("intro", json::object());
    auto detail = summary;
    detail["stats"] = intro.value("stats", json::object());
    copy_keys(intro, detail,
              {"gallery", "input_requirements", "includes_demos", "partners", "device_catalog"});
    // Output interfaces are copied only for technical solutions.
    if (detail["solution_type"] == "technical") copy_keys(intro, detail, {"output_interfaces"});
    // `intro` is replaced with only its links.
    detail["intro"] = {{"links", intro.value("links", json::object())}};
    if (const auto links = intro.value("links", json::object()); links.contains("wiki"))
        detail["wiki_url"] = links["wiki"];
    auto light_presets = presets;
    // The detail keeps preset sections and groups, but not the per-step devices.
    for (auto& preset : light_presets)
        preset.erase("devices");
    detail["presets"] = std::move(light_presets);
    put_bilingual(detail, "description", solution.description_html[0],
                  solution.description_html[1]);
    return detail;
}

json deployment_document(const Solution& solution, const json& presets) {
    const auto deployment = solution.manifest["deployment"];
    json document = {{"solution_id", solution.id},
                     {"selection_mode", deployment.value("selection_mode", "sequential")},
                     {"presets", presets}};
    auto steps = json::array();
    for (const auto& step : manifest_steps(solution.manifest))
        steps.push_back(step_document(solution, step, {}));
    document["devices"] = std::move(steps);
    if (deployment.contains("post_deployment")) {
        document["post_deployment"] = deployment["post_deployment"];
        // The copied post-deployment messages are rendered to HTML.
        render_messages(document["post_deployment"]);
    }
    json guide = json::object();
    put_bilingual(guide, "overview", english(solution).overview, chinese(solution).overview);
    document["guide"] = std::move(guide);
    return document;
}

} // namespace

void build_documents(Solution& solution) {
    // Must run first, because summary_document reads solution.device_refs.
    solution.device_refs = collect_device_refs(solution.manifest);
    auto presets = json::array();
    for (const auto& preset : manifest_presets(solution.manifest))
        presets.push_back(preset_document(solution, preset));
    const auto summary = summary_document(solution);
    const auto detail = detail_document(solution, summary, presets);
    const auto deployment = deployment_document(solution, presets);
    for (const auto lang : kLangs) {
        const auto index = Solution::index(lang);
        solution.summary[index] = localize(summary, lang);
        solution.detail_text[index] =
            localize(detail, lang).dump(-1, ' ', false, json::error_handler_t::replace);
        solution.deployment_text[index] =
            localize(deployment, lang).dump(-1, ' ', false, json::error_handler_t::replace);
    }
}

json preset_section(const Solution& solution, const std::string& preset_id, Lang lang) {
    const auto deployment = solution.deployment_for(lang);
    // Reads the stored deployment document for `lang`; an unknown preset gives a null json.
    const auto* preset = find_by_id(deployment["presets"], preset_id);
    return preset ? preset->value("section", json::object()) : json();
}

json device_group_section(const Solution& solution, const std::string& group_id,
                          const std::string& device_ref, const std::string& preset_id, Lang lang) {
    for (const auto& preset : manifest_presets(solution.manifest)) {
        const auto id = preset["id"].get<std::string>();
        // An empty preset id accepts the first preset that has the group.
        if (!preset_id.empty() && id != preset_id) continue;
        const auto groups = preset.value("device_groups", json::array());
        const auto* group = find_by_id(groups, group_id);
        if (!group) continue;
        const auto options = group->value("options", json::array());
        // A device that is neither an option nor the group's device_ref gives null without looking
        // at later presets.
        if (!find_by_id(options, device_ref, "device_ref") &&
            group->value("device_ref", "") != device_ref)
            return json();
        const auto* en = find_group(english(solution).find_preset(id), group_id);
        const auto* zh = find_group(chinese(solution).find_preset(id), group_id);
        json section = json::object();
        put_bilingual(section, "title", en ? en->title : "", zh ? zh->title : "");
        put_bilingual(section, "description", group_text(en, device_ref),
                      group_text(zh, device_ref));
        // When no guide has text, an object with an empty description is still returned.
        if (section.empty()) section["description"] = "";
        return localize(section, lang);
    }
    // No matching preset or group gives a null json.
    return json();
}

} // namespace qx::solutions
