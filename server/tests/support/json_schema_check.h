#pragma once
// Checks a JSON value against a schema of a Swagger 2.0 document: the subset the server's API
// document uses ($ref into "definitions", type, enum, format date and date-time, required,
// properties, additionalProperties, items and "x-nullable"). Used to hold the real server's
// replies against what the document says.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kelvora::test {

// Every way in which `value` departs from `schema`, each as "where: what" ("data.items[0].price:
// expected integer, got string"); empty when it conforms. `document` resolves the $refs.
std::vector<std::string> SchemaMismatches(const nlohmann::json& document, const nlohmann::json& schema,
                                          const nlohmann::json& value, const std::string& where = "reply");

// Every way in which a route's reply departs from the document: the operation for the method and
// the registered pattern ("/v1/orders/:id") must list the reply's status, and the body must conform
// to the schema it names for it.
std::vector<std::string> ReplyMismatches(const nlohmann::json& document, const std::string& method,
                                         const std::string& pattern, int status, const nlohmann::json& body);

}  // namespace kelvora::test
