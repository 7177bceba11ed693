/*
 * Builds schema descriptions of the solution documents from the helpers in server/schema.h, for
 * the API document; nothing here reads or checks a request. Small private builders (links, wiring,
 * section, device info, device groups, user inputs, targets, steps, presets) nest into one
 * another. The five public functions assemble them into the detail, the deployment definition, a
 * single guide section, and the editor's guide check and preview. Each call returns a fresh Schema
 * by value, so a caller may edit its copy. Shapes the service produces are wrapped in closed,
 * while target and step are left unclosed so that authors' tool settings pass through.
 */
#include "api/solution_schemas.h"

namespace qx::api {
namespace {

using namespace schema;

// A list of plain texts; the optional description says what each entry holds, as for wiring steps
// or preset ids.
Schema texts(const std::string& description = "") {
    return array(text(), description);
}

// Wiki and GitHub links, used both by a preset and by the detail's intro block.
Schema links() {
    return translated(object({{"wiki", text()}, {"github", text()}}));
}

// Wiring help, an image plus numbered steps, shared by steps, targets and guide sections.
Schema wiring() {
    return translated(object({{"image", text()}, {"steps", texts("Numbered instructions")}}));
}

// Title and HTML texts that the deploy guide gives a step, target, preset or device group.
Schema section() {
    return translated(object({{"title", text()},
                              {"subtitle", text()},
                              {"description", text("HTML")},
                              {"troubleshoot", text("HTML")},
                              {"post_deploy", text("HTML")},
                              {"wiring", wiring()}}));
}

// Device facts as the catalogue shows them; reused by a device option, by a device group, and by
// the detail's device_catalog map keyed by ref.
Schema device_info() {
    return translated(object({{"name", text()},
                              {"description", text()},
                              {"image", text()},
                              {"product_url", text()},
                              {"category", text()},
                              {"hostname", text()}}));
}

// One choice inside a device group; only device_ref is required, so label and device_info may be
// left out.
Schema device_option() {
    return translated(
        object({{"device_ref", text()}, {"label", text()}, {"device_info", device_info()}},
               {"device_ref"}));
}

// Which members apply depends on type: single reads default, multiple reads default_selections,
// quantity reads device_ref and default_count. Only id, type and section are required, so the
// schema does not force the member that a type needs.
Schema device_group() {
    return translated(object({{"id", text()},
                              {"name", text()},
                              {"type", one_of_texts({"single", "multiple", "quantity"})},
                              {"required", flag()},
                              {"options", array(device_option())},
                              {"default", text("single: the preselected device ref")},
                              {"default_selections", texts("multiple: the preselected refs")},
                              {"min_count", integer()},
                              {"max_count", integer()},
                              {"device_ref", text("quantity: the device")},
                              {"default_count", integer()},
                              {"device_info", device_info()},
                              {"section", section()}},
                             {"id", "type", "section"}));
}

// What follows a finished deployment: an HTML success message, linked next steps, and autostart
// settings with a fullscreen or kiosk mode. The deployment definition reuses it as
// post_deployment.
Schema completion() {
    return translated(object(
        {{"success_message", text("HTML")},
         {"next_steps",
          array(translated(object({{"title", text()}, {"description", text()}, {"url", text()}})))},
         {"autostart", object({{"enabled", flag()},
                               {"mode", one_of_texts({"fullscreen", "kiosk"})},
                               {"user", text()},
                               {"url", text()}})}}));
}

// A field the user fills in for a step or target; only id is required. default, the option values
// and row are any_value because authors may write text, numbers or true/false. show_when ties an
// input's visibility to another field's value.
Schema user_input() {
    auto input = translated(object(
        {{"id", text("Key of the value; upper-cased, the environment variable of scripts")},
         {"name", text()},
         {"description", text()},
         {"placeholder", text()},
         {"type", text("text (default), password, checkbox, select, audio_input, serial_input, "
                       "number, port")},
         {"min", number()},
         {"max", number()},
         {"default", any_value("Default value (text, number or true/false as written)")},
         {"default_template", text("May hold {{input_id}} or {{step_id.input_id}}")},
         {"required", flag()},
         {"options",
          array(translated(object({{"value", any_value("The value")}, {"label", text()}})))},
         {"row", any_value("Inputs of the same row share a line")},
         {"row_direction", text()},
         {"show_when", object({{"field", text()}, {"value", any_value("")}})}},
        {"id"}));
    return input;
}

// Settings of the page's embedded tools ride along with steps and targets unchanged.
constexpr const char* kToolSettings =
    "Other members (config, data_channels, modes, preview, …) are settings of the page's "
    "embedded tools, passed on as solution.yaml gives them";

// A deploy target of a step; only section is required. It is not passed to closed, so the tool
// settings an author adds stay allowed.
Schema target() {
    auto schema =
        translated(object({{"name", text()},
                           {"description", text()},
                           {"method", text("local, remote, docker_local or docker_remote")},
                           {"target_type", text()},
                           {"default", flag("The preselected target")},
                           {"device", text()},
                           {"device_name", text()},
                           {"config_file", text()},
                           {"user_inputs", array(user_input())},
                           {"ssh", object({{"default_host", text()}, {"default_user", text()}})},
                           {"wiring", wiring()},
                           {"section", section()}},
                          {"section"}));
    // Set after the object is built, so the API document tells readers what the undeclared members
    // are; step gets the same text.
    schema["description"] = kToolSettings;
    return schema;
}

// One deployment step. targets maps each target id to a target() schema, and show_when.preset may
// hold one preset id or a list of them. id, type and section are required, and like target the
// schema stays unclosed.
Schema step() {
    auto schema = translated(object(
        {{"id", text()},
         {"name", text()},
         {"type", text("script, docker_local, docker_remote, docker_deploy, manual or a device "
                       "type")},
         {"required", flag("false: optional (true when absent)")},
         {"subtitle", text()},
         {"show_when", object({{"preset", any_value("A preset id or a list of them")}})},
         {"ui_traits", object({{"auto_deploy", flag()},
                               {"renderer", text()},
                               {"connection", text()},
                               {"connection_scope", text()},
                               {"has_targets", flag()},
                               {"show_service_warning", flag()},
                               {"show_model_selection", flag()}})},
         {"user_inputs", array(user_input())},
         {"targets", map_of(target(), "By target id")},
         {"wiring", wiring()},
         {"section", section()}},
        {"id", "type", "section"}));
    schema["description"] = kToolSettings;
    return schema;
}

// A preset as the detail page lists it; the deployment definition adds its steps.
Schema preset(bool with_steps) {
    // id and section are the only required members here. closed is applied last so that the
    // devices member added below belongs to the declared shape.
    auto schema = translated(object({{"id", text()},
                                     {"name", text()},
                                     {"badge", text()},
                                     {"description", text()},
                                     {"architecture_image", text()},
                                     {"links", links()},
                                     {"device_groups", array(device_group())},
                                     {"completion", completion()},
                                     {"disabled", flag("Shown as under development")},
                                     {"default", flag("Preselected in the editor's preview")},
                                     {"section", section()}},
                                    {"id", "section"}));
    // The detail calls preset(false) and lists no steps. The deployment definition calls
    // preset(true), which makes devices, the ordered steps, a required member, so required becomes
    // id, section, devices.
    if (with_steps) {
        schema["properties"]["devices"] = array(step(), "The steps this preset runs, in order");
        schema["required"].push_back("devices");
    }
    return closed(schema);
}

} // namespace

// Answered on its own by the preset and device-group section routes; reusing the private builder
// keeps their shape identical to the sections nested in presets.
Schema guide_section_schema() {
    return section();
}

// errors carry one of four fixed types, while warnings carry only a message. en_presets and
// en_steps_by_preset describe the English guide's structure, e.g. {"basic": [{"id": "flash",
// "title": "Flash"}]}.
Schema guide_check_schema() {
    const auto message = closed(object({{"message", text()}}, {"message"}));
    const auto error =
        closed(object({{"type", one_of_texts({"parse_error", "manifest_mismatch", "missing_file",
                                              "structure_mismatch"})},
                       {"message", text()}},
                      {"type", "message"}));
    // Every member is required, so a check with no findings still answers empty warnings and
    // errors arrays.
    return closed(
        object({{"valid", flag("No errors, and at least one guide")},
                {"warnings", array(message)},
                {"errors", array(error)},
                {"en_presets", texts("Preset ids of the English guide")},
                {"en_steps_by_preset",
                 map_of(array(closed(object({{"id", text()}, {"title", text()}}, {"id", "title"}))),
                        "The English guide's steps by preset id")}},
               {"valid", "warnings", "errors", "en_presets", "en_steps_by_preset"}));
}

// Presets hold their steps and steps hold their targets. Each inner object is closed, and all of
// its members are required.
Schema guide_preview_schema() {
    const auto target = closed(object({{"id", text()}, {"name", text()}, {"is_default", flag()}},
                                      {"id", "name", "is_default"}));
    const auto step = closed(object({{"id", text()},
                                     {"name", text()},
                                     {"type", text()},
                                     {"required", flag()},
                                     {"targets", array(target)}},
                                    {"id", "name", "type", "required", "targets"}));
    const auto preset = closed(object({{"id", text()},
                                       {"name", text()},
                                       {"description", text()},
                                       {"is_default", flag()},
                                       {"steps", array(step)}},
                                      {"id", "name", "description", "is_default", "steps"}));
    const auto next_step = closed(object({{"label", text()}, {"text", text()}}, {"label", "text"}));
    // post_deployment is the one top-level member outside the required list, so a preview may
    // leave it out.
    return closed(object(
        {{"presets", array(preset)},
         {"validation",
          closed(object({{"valid", flag("The guides raised no warning")}}, {"valid"}))},
         {"post_deployment", closed(object({{"success_message", text("Markdown, in English")},
                                            {"next_steps", array(next_step)}},
                                           {"success_message", "next_steps"}))}},
        {"presets", "validation"}));
}

// Within stats only deployed_count is required; difficulty and estimated_time may be absent.
Schema solution_detail_schema() {
    auto stats =
        translated(object({{"difficulty", text("beginner, intermediate or advanced")},
                           {"estimated_time", text()},
                           {"deployed_count", integer("Completed deployments of this solution")}},
                          {"deployed_count"}));
    // deployed_count appears here and again inside stats, because the detail route writes both.
    // Together with enabled, they are required although authors never write them.
    auto detail = translated(object(
        {{"id", text()},
         {"name", text()},
         {"summary", text()},
         {"description", text("intro/description.md as HTML")},
         {"solution_type", one_of_texts({"solution", "technical"})},
         {"category", text()},
         {"device_refs", texts("Every device the solution names")},
         {"cover_image", text()},
         {"tags", texts()},
         {"difficulty", text()},
         {"estimated_time", text()},
         {"stats", closed(stats)},
         {"gallery", array(translated(object(
                         {{"src", text()}, {"type", text()}, {"caption", text()}}, {"src"})))},
         {"input_requirements",
          array(translated(object({{"type", text()}, {"description", text()}})))},
         {"output_interfaces",
          array(translated(object({{"type", text()},
                                   {"description", text()},
                                   {"endpoint", text()},
                                   {"port", any_value("Port number")},
                                   {"topic", text()},
                                   {"method", text()},
                                   {"payload_example", any_value("An example message")}})))},
         {"includes_demos", texts("Ids of technical solutions this one builds on")},
         {"partners", array(translated(object({{"name", text()},
                                               {"logo", text()},
                                               {"regions", texts()},
                                               {"contact", text()},
                                               {"website", text()}})))},
         {"device_catalog", map_of(device_info(), "Devices by ref")},
         {"intro", closed(object({{"links", links()}}, {"links"}))},
         {"wiki_url", text()},
         {"presets", array(preset(false))},
         {"deployed_count", integer("Completed deployments of this solution")},
         {"enabled", flag("False while the solution is switched off")}},
        {"id", "name", "solution_type", "category", "device_refs", "stats", "intro", "presets",
         "deployed_count", "enabled"}));
    return closed(detail);
}

// Presets here carry their steps through preset(true), devices lists every step of the solution,
// and post_deployment reuses completion. post_deployment is the only member that may be absent.
Schema deployment_definition_schema() {
    return closed(object({{"solution_id", text()},
                          {"selection_mode", one_of_texts({"sequential", "single_choice"})},
                          {"presets", array(preset(true))},
                          {"devices", array(step(), "Every step of the solution")},
                          {"post_deployment", completion()},
                          {"guide", closed(translated(object({{"overview", text("HTML")}})))}},
                         {"solution_id", "selection_mode", "presets", "devices", "guide"}));
}

} // namespace qx::api
