#pragma once
// Requests for route tests that run the real router in-process.
#include <string>

#include "api/router.h"
#include "util/url.h"

namespace kelvora::test {

// A request for "<path>?<query>" with the body and, unless the token is empty, a bearer token.
inline kelvora::server::api::Request RouterRequest(const std::string& method, const std::string& target,
                                                   const std::string& body, const std::string& token) {
    kelvora::server::api::Request req;
    req.method = method;
    const size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) {
        for (auto& [name, value] : kelvora::server::url::ParseQuery(target.substr(q + 1))) {
            req.query.emplace(std::move(name), std::move(value));
        }
    }
    if (!token.empty()) req.headers.emplace("Authorization", "Bearer " + token);
    req.body = body;
    req.remoteAddr = "127.0.0.1";
    return req;
}

}  // namespace kelvora::test
