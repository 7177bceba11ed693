// The release metadata the update source publishes (docs/app-updates.md):
//
//   { "version": "0.5.0", "notes": "Markdown", "pub_date": "2026-12-20T10:00:00Z",
//     "platforms": { "linux-x86_64": { "url": "orvanta-solution_0.5.0_amd64.deb",
//                                      "signature": "<text of the .minisig file>" } } }
//
// A relative package address is relative to the metadata's own address.
#pragma once

#include "supervisor/result.h"

#include <string>
#include <string_view>

namespace orvanta::updater {

struct Release {
    std::string version;
    std::string notes;
    std::string date;
    std::string package_url;
    std::string signature;
};

// The release for `platform`, or why the metadata cannot be used ("malformed update
// metadata: …", "no release for linux-x86_64").
Result<Release> parse_release(std::string_view text, const std::string& metadata_url,
                              const std::string& platform);

} // namespace orvanta::updater
