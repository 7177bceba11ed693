// Checks the service's answers against its own API document: an operation answers only with
// statuses it declares, and a JSON answer fits the schema declared for its status.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "support/http_client.h"

namespace qx::testing {

class ApiContract {
public:
    explicit ApiContract(nlohmann::json document) : m_document(std::move(document)) {}

    // Empty when the answer fits (or the target is no operation of the document, such as
    // a page of the web UI); else what does not fit.
    std::string check(const std::string& method, const std::string& target,
                      const HttpResponse& response) const;

private:
    const nlohmann::json* operation_for(const std::string& method, const std::string& path) const;
    std::string mismatch(const nlohmann::json& schema, const nlohmann::json& value,
                         const std::string& where) const;

    nlohmann::json m_document;
};

} // namespace qx::testing
