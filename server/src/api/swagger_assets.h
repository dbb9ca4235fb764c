#pragma once
#include <string_view>
#include <vector>

namespace kelvora::server::api {

// One embedded static file of the Swagger UI.
struct SwaggerAsset {
    const char* name;
    const char* begin;
    const char* end;
    std::string_view bytes() const { return {begin, static_cast<size_t>(end - begin)}; }
};

// The files fetched at build time; empty when the build could not fetch them.
const std::vector<SwaggerAsset>& SwaggerAssets();

}  // namespace kelvora::server::api
