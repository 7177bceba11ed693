// The editor's partial patches of solution.yaml. Only what the pages present may change:
// names, summaries, descriptions, captions, tags, links, stats and images. Anything that
// decides what a deployment runs (steps, scripts, targets, inputs, the ids) is refused.
//
// Merging keeps the author's file: keys keep their order, keys the patch does not name stay,
// and texts of the other language stay. A text's Chinese value goes where the file keeps it
// (`name_zh` or a `name_i18n` map), and a value the page sends back unchanged (the English
// fallback the API fills in) is not written. Lists of objects are merged item by item (by
// `id`, `src` or `device_ref`, else by position), so an item that carries only one
// language's texts keeps the other's.
#pragma once

#include <nlohmann/json.hpp>
#include <yaml-cpp/yaml.h>

namespace qx::editor {

// Applies `patch` to the manifest's root mapping. `intro.summary` (and its other-language
// forms) is written to the top-level `summary`, which is where the catalogue reads it. Throws
// http::HttpError(422) naming the first field that may not be changed or has the wrong shape;
// `root` is then unchanged only if the caller works on a copy (the authoring layer saves nothing on
// an exception).
void apply_presentation_patch(YAML::Node root, const nlohmann::json& patch);

} // namespace qx::editor
