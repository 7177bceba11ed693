// Editor patches of solution.yaml: presentation fields only, merged so that nothing of the
// other language, the key order or the deploy-time fields is lost.
#include <gtest/gtest.h>

#include "authoring/manifest_document.h"
#include "editor/presentation_patch.h"
#include "server/http.h"

namespace {

using nlohmann::json;
using qx::authoring::ManifestDocument;

// Holds a per-language name in both forms: `name_zh` next to the name and a `name_i18n` map on the
// local preset; one gallery item lacks a Chinese caption, the remote preset has only a name, and
// deployment steps follow.
const std::string kManifest = R"(id: demo
name: Demo
name_zh: 演示
intro:
  gallery:
    - src: a.png
      caption: First
      caption_zh: 第一
    - src: b.png
      caption: Second
  presets:
    - id: local
      name: Local
      name_i18n:
        en: Local
        zh: 本机
      steps: [install]
      device_groups:
        - id: host
          name: Host
          type: single
          options:
            - device_ref: pc
            - device_ref: cam
              label: Camera
    - id: remote
      name: Remote
  tags: [a, b]
deployment:
  steps:
    - id: install
      type: script
      script:
        run: deploy/install.sh
)";

// Applies the patch to a freshly parsed manifest and returns the dump, so key order and untouched
// text show in the comparison.
std::string patched(const json& patch) {
    auto document = ManifestDocument::parse(kManifest);
    qx::editor::apply_presentation_patch(document.root(), patch);
    return document.dump();
}

// The dump of the manifest with `edit` applied through the document's own setters.
std::string expected(const std::function<void(ManifestDocument&)>& edit) {
    auto document = ManifestDocument::parse(kManifest);
    edit(document);
    return document.dump();
}

// Each patch is compared with the same manifest edited by hand, so any extra written key or lost
// text shows in the dump.
TEST(PresentationPatch, MergesItemsAndKeepsTheOtherLanguage) {
    const json gallery_zh = {
        {"intro",
         {{"gallery",
           {{{"type", "image"},
             {"src", "a.png"},
             {"caption_i18n", {{"en", "First"}, {"zh", "第一张"}}}},
            {{"src", "b.png"}, {"caption_i18n", {{"en", "Second"}, {"zh", "Second"}}}}}}}}};
    const json name_en = {{"name", "Demo 2"}, {"name_i18n", {{"en", "Demo"}, {"zh", "演示"}}}};
    const json presets_zh = {{"intro",
                              {{"presets",
                                {{{"id", "local"},
                                  {"name_i18n", {{"en", "Local"}, {"zh", "本地"}}},
                                  {"device_groups",
                                   {{{"id", "host"},
                                     {"name_i18n", {{"zh", "主机"}}},
                                     {"options", {{{"device_ref", "cam"}}}}}}}},
                                 {{"id", "remote"}, {"name_i18n", {{"zh", "远程"}}}}}}}}};
    const struct {
        const char* name;
        json patch;
        std::function<void(ManifestDocument&)> edit;
    } cases[] = {
        {"Chinese captions by src; English kept; an unchanged fallback is not written", gallery_zh,
         [](auto& d) {
             auto item = d.root()["intro"]["gallery"][0];
             item["caption_zh"] = "第一张";
             item["type"] = "image"; // sent by the page, new to the item
         }},
        {"English title with the map sent back unchanged", name_en,
         [](auto& d) { d.set_text("name", "Demo 2"); }},
        {"the summary sent under intro lands where the catalogue reads it",
         {{"intro", {{"summary_i18n", {{"zh", "新摘要"}}}}}},
         [](auto& d) { d.root()["summary_zh"] = "新摘要"; }},
        {"presets by id: steps and other keys stay, options by device ref", presets_zh,
         [](auto& d) {
             auto local = d.root()["intro"]["presets"][0];
             local["name_i18n"]["zh"] = "本地";
             local["device_groups"][0]["name_zh"] = "主机";
             // The option is cloned into a new sequence so cam keeps its label and the old
             // sequence is replaced whole.
             YAML::Node options(YAML::NodeType::Sequence);
             options.push_back(YAML::Clone(local["device_groups"][0]["options"][1]));
             local["device_groups"][0]["options"] = options;
             d.root()["intro"]["presets"][1]["name_zh"] = "远程";
         }},
    };
    for (const auto& c : cases)
        EXPECT_EQ(patched(c.patch), expected(c.edit)) << c.name;
}

TEST(PresentationPatch, RefusesWhatDecidesTheDeployment) {
    // Refused: deployment, the id, a preset's steps, removing or adding a preset, the device
    // catalogue, non-text tags, a language other than en and zh, and a patch that is not an
    // object.
    const json refused[] = {
        {{"deployment", {{"steps", json::array()}}}},
        {{"id", "other"}},
        {{"intro",
          {{"presets", {{{"id", "local"}, {"steps", {"install", "extra"}}}, {{"id", "remote"}}}}}}},
        {{"intro", {{"presets", {{{"id", "local"}}}}}}}, // removes one
        {{"intro",
          {{"presets", {{{"id", "local"}}, {{"id", "remote"}}, {{"id", "new"}}}}}}}, // adds one
        {{"intro", {{"device_catalog", json::object()}}}},
        {{"intro", {{"tags", {1, 2}}}}},
        {{"name_i18n", {{"fr", "Démo"}}}},
        json::array(),
    };
    // Any accepted patch is a failure; the refusal must be an HTTP error with status 422, and
    // other exceptions escape and fail the test.
    for (const auto& patch : refused) {
        try {
            patched(patch);
            ADD_FAILURE() << "accepted " << patch.dump();
        } catch (const qx::http::HttpError& error) {
            EXPECT_EQ(error.status(), 422) << patch.dump();
        }
    }
}

} // namespace
