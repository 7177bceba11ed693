// Bilingual fields. Authors write a field and its Chinese twin (`name`, `name_zh`) or a
// map (`name_i18n: {en, zh}`); clients receive the field in the requested language plus
// the full `{field}_i18n` map, so either reading works.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qx::solutions {

enum class Lang { en, zh };
inline constexpr std::array<Lang, 2> kLangs{Lang::en, Lang::zh};

// "zh", "zh-CN", "zh_TW" ... are Chinese; anything else (or nothing) is English.
Lang parse_lang(std::string_view value);
std::string_view lang_code(Lang lang);

// Deep copy of `value` in which every object's `x` / `x_zh` / `x_i18n` trio becomes
// `x` (text for `lang`, falling back to English, then to any non-empty entry) and
// `x_i18n` ({en, zh}); the `_zh` keys disappear.
nlohmann::json localize(const nlohmann::json& value, Lang lang);

// The text of a possibly bilingual field of an unlocalised object.
std::string localized_text(const nlohmann::json& object, const std::string& field, Lang lang);

} // namespace qx::solutions
