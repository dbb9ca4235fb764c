#pragma once
// The request and record schemas of the API document, and which route reads and answers which.
// Each record is listed once, in the form its ToJson (or handler) writes it; the document's
// operations refer to them by name.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvora::server::api {

// What one route reads and answers. `body` and `reply` name a definition; "[Name]" is a list of
// them; an empty body means the route reads none, an empty reply that it answers only the envelope.
// `query` lists the query parameters it reads as "name:type" separated by blanks (types as the
// records' members: string, integer, date, date-time, boolean, string(a,b)), `name!` for one it
// needs. `also` lists statuses beyond those every route of its kind answers (429 for a throttled
// sign-in).
struct RouteSchema {
    const char* method;
    const char* pattern;  // as registered, e.g. "/v1/orders/:id"
    const char* body;
    const char* reply;
    const char* query = "";
    std::vector<int> also = {};
};

// The Swagger 2.0 "definitions" object: every record and request body by name, plus the reply
// envelope ("Envelope") and its error form ("ErrorResponse", "ErrorInfo").
nlohmann::json ApiDefinitions();

// The routes whose body and reply the document names.
const std::vector<RouteSchema>& ApiRouteSchemas();

// The schema of a "Name" or "[Name]" reference: a $ref, or an array of them.
nlohmann::json SchemaRef(const std::string& name);

// The Swagger 2.0 query parameters of a RouteSchema's `query` text.
nlohmann::json QueryParameters(const std::string& query);

}  // namespace kelvora::server::api
