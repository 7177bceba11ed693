// The solutions' documents as MCP resources: each solution's introduction and deploy
// guide, in English and Chinese, as Markdown ("solution://{id}/guide.md").
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "solutions/store.h"

namespace qx::mcp {

class SolutionDocuments {
public:
    explicit SolutionDocuments(std::shared_ptr<solutions::SolutionStore> store)
        : m_store(std::move(store)) {}

    // One page of resources/list: the documents of 100 solutions, and the next cursor.
    nlohmann::json list(const std::string& cursor) const;
    nlohmann::json templates() const;
    // The contents of resources/read; throws ToolError when there is no such document.
    nlohmann::json read(const std::string& uri) const;

private:
    std::shared_ptr<solutions::SolutionStore> m_store;
};

} // namespace qx::mcp
