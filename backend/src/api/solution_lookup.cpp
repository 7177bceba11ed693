/*
 * Reads the request language, with "en" when lang is absent, and finds the solution named by the
 * id path parameter, or fails.
 */
#include "api/solution_lookup.h"

namespace qx::api {

solutions::Lang request_lang(const http::Request& request) {
    return solutions::parse_lang(request.query_value("lang").value_or("en"));
}

std::shared_ptr<const solutions::Solution> require_solution(solutions::SolutionStore& store,
                                                            const http::Request& request) {
    const auto& id = request.param("id");
    auto solution = store.find(id);
    // An unknown id becomes a 404 that quotes it back, e.g. Solution "demo" not found.
    if (!solution) throw http::HttpError(404, "Solution \"" + id + "\" not found");
    return solution;
}

} // namespace qx::api
