// The shapes of the solution documents the service answers (detail and deployment
// definition), for the API document. Built from solution.yaml (docs/solution-format.md):
// what the service adds or checks is declared exactly; what an author writes for the
// page's embedded tools (step config, data channels, …) is passed on and stays open.
#pragma once

#include "server/schema.h"

namespace qx::api {

schema::Schema solution_detail_schema();
schema::Schema deployment_definition_schema();
// A guide section answered on its own (a preset's or a device group's).
schema::Schema guide_section_schema();
// The editor's views of the deploy guides: their check and the structure they describe.
schema::Schema guide_check_schema();
schema::Schema guide_preview_schema();

} // namespace qx::api
