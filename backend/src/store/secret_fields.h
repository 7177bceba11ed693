// Settings documents whose secret fields (keys, tokens, passwords) are kept in a
// SecretStore: the document itself, in the database and in every answer, carries only a
// mask in their place.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/secret_store.h"

namespace qx::store {

inline constexpr std::string_view kSecretMask = "********";

// Names such as api_key, apiKey, access_token, password, client_secret.
bool is_secret_field(std::string_view name);

// Moves the secret values found in `document` (at any depth) into `secrets`, under
// "{prefix}{dotted path}", and leaves the mask in their place. In a merge patch
// (`is_patch`), a mask means "unchanged" and is dropped, and null removes the secret.
// Answers whether `document` changed.
bool stash_secrets(nlohmann::json& document, SecretStore& secrets, const std::string& prefix,
                   bool is_patch);

} // namespace qx::store
