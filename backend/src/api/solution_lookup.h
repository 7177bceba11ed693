// Helpers shared by the solution endpoint files: request language and solution lookup.
#pragma once

#include <memory>

#include "server/http.h"
#include "solutions/localize.h"
#include "solutions/store.h"

namespace qx::api {

// The `lang` query parameter (English when absent).
solutions::Lang request_lang(const http::Request& request);

// The solution named by the `id` path parameter; HttpError 404 when there is none.
std::shared_ptr<const solutions::Solution> require_solution(solutions::SolutionStore& store,
                                                            const http::Request& request);

} // namespace qx::api
