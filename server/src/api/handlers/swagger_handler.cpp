#include "api/handlers/swagger_handler.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "api/api_schemas.h"
#include "api/response.h"
#include "api/swagger_assets.h"

namespace kelvora::server::api {
namespace {

using nlohmann::json;

constexpr const char* kInitializer = R"js(window.onload = function () {
  window.ui = SwaggerUIBundle({
    url: "doc.json",
    dom_id: "#swagger-ui",
    deepLinking: true,
    presets: [SwaggerUIBundle.presets.apis, SwaggerUIStandalonePreset],
    plugins: [SwaggerUIBundle.plugins.DownloadUrl],
    layout: "StandaloneLayout"
  });
};
)js";

constexpr const char* kFallbackIndex =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Kelvora POS API</title></head><body>"
    "<p>The interactive UI was not bundled with this build. The API document is at "
    "<a href=\"doc.json\">doc.json</a>.</p></body></html>";

std::string ContentTypeFor(const std::string& name) {
    auto ends = [&](const char* ext) {
        std::string e = ext;
        return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
    };
    if (ends(".html")) return "text/html; charset=utf-8";
    if (ends(".css")) return "text/css; charset=utf-8";
    if (ends(".js")) return "application/javascript; charset=utf-8";
    if (ends(".png")) return "image/png";
    if (ends(".json")) return "application/json; charset=utf-8";
    return "application/octet-stream";
}

std::string TagFor(const std::string& pattern) {
    // The first segment after /v1, else the first segment.
    std::vector<std::string> segs;
    size_t start = 1;
    while (start <= pattern.size()) {
        size_t end = pattern.find('/', start);
        segs.push_back(pattern.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    if (segs.size() > 1 && segs[0] == "v1") return segs[1];
    return segs.empty() ? "root" : segs[0];
}

// The route's entry in the schema table, if it has one.
const RouteSchema* SchemaOf(const RouteInfo& r) {
    for (const auto& s : ApiRouteSchemas()) {
        if (r.method == s.method && r.pattern == s.pattern) return &s;
    }
    return nullptr;
}

// The success reply: the envelope with the route's record (or list of them) as its data.
json SuccessSchema(const RouteSchema* schema) {
    if (!schema || !*schema->reply) return {{"$ref", "#/definitions/Envelope"}};
    return {{"type", "object"},
            {"required", json::array({"success", "data"})},
            {"properties",
             {{"success", {{"type", "boolean"}, {"enum", json::array({true})}}}, {"data", SchemaRef(schema->reply)}}},
            {"additionalProperties", false}};
}

std::string StatusText(int status) {
    switch (status) {
        case 200: return "OK";
        case 201: return "Created";
        case 400: return "The request is malformed or refused";
        case 401: return "No valid bearer token";
        case 403: return "The signed-in staff member lacks the right";
        case 404: return "Not found";
        case 405: return "Method Not Allowed";
        case 409: return "The order changed since the device read it, or the commit conflicts";
        case 422: return "The change or commit was refused";
        case 413: return "Request Entity Too Large: the body is over 4 MiB";
        case 429: return "Too many failed attempts: wait the seconds Retry-After names";
        case 431: return "Request Header Fields Too Large: the request line and headers are over 8 KiB";
        case 500: return "Internal server error";
        case 503: return "Busy or out of room (the database, the disk, a full queue): nothing was done";
        default: return "Status " + std::to_string(status);
    }
}

json Responses(const RouteInfo& r, const RouteSchema* schema, bool hasPathParams, bool takesInput, bool takesBody) {
    const json failure = {{"$ref", "#/definitions/ErrorResponse"}};
    const bool companion = r.pattern.rfind("/v1/companion/", 0) == 0;
    const json companionFailure = {{"$ref", "#/definitions/CompanionError"}};
    json out = json::object();
    json success = {{"description", StatusText(r.successStatus)}};
    if (r.streaming) {
        success["description"] = "A stream of server-sent events";
    } else {
        success["schema"] = SuccessSchema(schema);
    }
    out[std::to_string(r.successStatus)] = success;
    std::vector<int> failures;
    // A signed-in route answers a refusal of its service with 400, whatever it reads.
    if (takesInput || r.signedIn) failures.push_back(400);
    if (r.signedIn || r.loopbackOnly) failures.push_back(401);
    if (r.signedIn) failures.push_back(403);
    if (hasPathParams) failures.push_back(404);
    if (takesBody) failures.push_back(413);
    if (schema) failures.insert(failures.end(), schema->also.begin(), schema->also.end());
    if (companion) {
        failures.push_back(409);
        failures.push_back(422);
    }
    // Every route: a head over the limit, an unexpected fault, and a server that is busy or whose
    // disk is full.
    failures.push_back(431);
    failures.push_back(500);
    failures.push_back(503);
    std::sort(failures.begin(), failures.end());
    failures.erase(std::unique(failures.begin(), failures.end()), failures.end());
    for (int status : failures) {
        // A companion device's own refusals (no right, a stale revision, a change refused) are flat;
        // a body it cannot read gets the envelope like everywhere else.
        const bool flat = companion && (status == 403 || status == 409 || status == 422);
        if (companion && status == 401) {
            // Without a valid token the sign-in step answers with the envelope; a token that is no
            // companion device's session gets the device routes' flat refusal.
            out["401"] = {{"description", "No valid bearer token (the envelope), or not a companion device's "
                                          "session (the flat refusal, CompanionError)"}};
            continue;
        }
        out[std::to_string(status)] = {{"description", StatusText(status)}, {"schema", flat ? companionFailure : failure}};
    }
    return out;
}

}  // namespace

std::string SwaggerPath(const std::string& pattern, std::vector<std::string>* params) {
    std::string out;
    size_t i = 0;
    while (i < pattern.size()) {
        if (pattern[i] == ':' && (i == 0 || pattern[i - 1] == '/')) {
            size_t end = pattern.find('/', i);
            std::string name = pattern.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
            if (params) params->push_back(name);
            out += "{" + name + "}";
            i = end == std::string::npos ? pattern.size() : end;
            continue;
        }
        out += pattern[i++];
    }
    return out;
}

std::string SwaggerDocument(const std::vector<RouteInfo>& routes) {
    const json definitions = ApiDefinitions();
    json paths = json::object();
    for (const auto& r : routes) {
        if (r.pattern.find('*') != std::string::npos) continue;  // wildcard routes (the UI itself)
        std::vector<std::string> params;
        std::string path = SwaggerPath(r.pattern, &params);
        const RouteSchema* schema = SchemaOf(r);
        const bool withBody = r.method == "POST" || r.method == "PUT" || r.method == "PATCH";
        json op = {{"tags", json::array({TagFor(r.pattern)})},
                   {"summary", r.method + " " + r.pattern},
                   {"produces", json::array({r.streaming ? "text/event-stream" : "application/json"})}};
        // Routes before the sign-in step (sign-in itself, the health and document routes) need
        // no token; the document's default is none. A route public to this machine only needs the
        // token from every other address, and is listed so.
        if (r.signedIn || r.loopbackOnly) op["security"] = json::array({{{"BearerAuth", json::array()}}});
        if (r.loopbackOnly) op["description"] = "A request from this machine itself needs no token.";
        json parameters = json::array();
        for (const auto& p : params) {
            parameters.push_back({{"name", p}, {"in", "path"}, {"required", true}, {"type", "string"}});
        }
        if (schema) {
            for (auto& q : QueryParameters(schema->query)) parameters.push_back(std::move(q));
        }
        // A route of the table with no body names none: it reads no body.
        const bool takesBody = !r.uploadField.empty() || (withBody && !(schema && !*schema->body));
        if (!r.uploadField.empty()) {
            op["consumes"] = json::array({"multipart/form-data"});
            parameters.push_back({{"name", r.uploadField}, {"in", "formData"}, {"required", true}, {"type", "file"}});
        } else if (takesBody) {
            op["consumes"] = json::array({"application/json"});
            json body = {{"name", "body"}, {"in", "body"}, {"required", false}, {"schema", {{"type", "object"}}}};
            if (schema && *schema->body) {
                const std::string name = schema->body;
                body["schema"] = SchemaRef(name);
                // A list is always required; a record when it has members that must be there.
                body["required"] = name.front() == '[' || definitions.at(name).contains("required");
            }
            parameters.push_back(std::move(body));
        }
        if (!parameters.empty()) op["parameters"] = parameters;
        op["responses"] = Responses(r, schema, !params.empty(),
                                    takesBody || !params.empty() || (schema && *schema->query) || r.method == "GET",
                                    takesBody);
        std::string method = r.method;
        for (auto& c : method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        paths[path][method] = op;
    }
    // No base path: the paths are complete ("/v1/..."). Swagger 2.0 writes an empty base path by
    // leaving the field out. No host and no schemes either: a reader then takes the server that
    // served the document, with the scheme and port it was reached on, whatever address that is.
    json doc = {
        {"swagger", "2.0"},
        {"info", {{"title", "Kelvora POS API"}, {"description", "API Server for Kelvora POS"}, {"version", "1.0"}}},
        {"paths", paths},
        {"definitions", definitions},
        {"securityDefinitions",
         {{"BearerAuth", {{"type", "apiKey"}, {"name", "Authorization"}, {"in", "header"}}}}},
    };
    return DumpJson(doc);
}

RouteRegistrar SwaggerRoutes(std::function<std::vector<RouteInfo>()> routeTable) {
    struct State {
        std::once_flag once;
        std::string doc;
    };
    auto state = std::make_shared<State>();
    return [routeTable, state](RouteGroup& group) {
        group.Get("/swagger/*", [routeTable, state](Context& ctx) {
            std::string name = ctx.Param("*");
            if (name.empty()) name = "index.html";
            if (name == "doc.json") {
                std::call_once(state->once, [&] { state->doc = SwaggerDocument(routeTable()); });
                ctx.SendShared(200, state->doc, state, "application/json; charset=utf-8");
                return;
            }
            if (name == "swagger-initializer.js") {
                ctx.SendShared(200, kInitializer, nullptr, ContentTypeFor(name));
                return;
            }
            const auto& assets = SwaggerAssets();
            for (const auto& a : assets) {
                if (name == a.name) {
                    // Embedded in the program: every reader is written from the one copy.
                    ctx.SendShared(200, a.bytes(), nullptr, ContentTypeFor(name));
                    return;
                }
            }
            if (name == "index.html" && assets.empty()) {
                ctx.SendShared(200, kFallbackIndex, nullptr, ContentTypeFor(name));
                return;
            }
            response::NotFound(ctx, "file");
        });
    };
}

}  // namespace kelvora::server::api
