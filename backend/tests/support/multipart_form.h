// multipart/form-data request bodies for upload tests.
#pragma once

#include <string>
#include <vector>

#include "support/http_client.h"

namespace qx::testing {

struct FormPart {
    std::string name, value, filename; // a file part when `filename` is set
};

// The boundary every test form uses (tests put look-alikes of it into file contents).
inline const std::string kFormBoundary = "qxTestFormBoundary";

inline HttpRequest multipart_request(const std::string& target,
                                     const std::vector<FormPart>& parts) {
    const std::string& boundary = kFormBoundary;
    HttpRequest request{"POST", target, {}, {}};
    for (const auto& part : parts) {
        request.body +=
            "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
        if (!part.filename.empty())
            request.body +=
                "; filename=\"" + part.filename + "\"\r\nContent-Type: application/octet-stream";
        request.body += "\r\n\r\n" + part.value + "\r\n";
    }
    request.body += "--" + boundary + "--\r\n";
    request.headers["Content-Type"] = "multipart/form-data; boundary=" + boundary;
    request.headers["Content-Length"] = std::to_string(request.body.size());
    return request;
}

} // namespace qx::testing
