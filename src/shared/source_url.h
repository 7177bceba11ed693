// Where downloads (content indexes, application updates) may come from: HTTPS anywhere,
// plain HTTP only from this machine (so a local mirror or a test fixture can serve without a
// certificate).
#pragma once

#include <stdexcept>
#include <string>

namespace orvanta::shared {

// A source address that may not be used; the message says why.
class SourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws SourceError unless `url` is an absolute https:// URL, or an http:// URL whose host
// is a loopback address (127.0.0.0/8, ::1) or "localhost".
void check_source_url(const std::string& url);

// `reference` resolved against `base` (a relative package path in the index is relative to
// the index's own address), then checked with check_source_url.
std::string resolve_source_url(const std::string& base, const std::string& reference);

} // namespace orvanta::shared
