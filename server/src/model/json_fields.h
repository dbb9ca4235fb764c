#pragma once
// Small helpers the records' wire forms share: optional members and stored times.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "util/stored_time.h"

namespace kelvora::server::model::detail {

inline std::string Time(const std::string& stored) { return timetext::StoredTimeToRfc3339(stored); }

// Sets the member only when the value is present.
template <class T>
void PutIf(nlohmann::json& out, const char* key, const std::optional<T>& v) {
    if (v) out[key] = *v;
}
inline void PutTimeIf(nlohmann::json& out, const char* key, const std::optional<std::string>& v) {
    if (v) out[key] = Time(*v);
}
// Sets the member to the value or to null.
template <class T>
void PutOrNull(nlohmann::json& out, const char* key, const std::optional<T>& v) {
    out[key] = v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}
inline void PutTimeOrNull(nlohmann::json& out, const char* key, const std::optional<std::string>& v) {
    out[key] = v ? nlohmann::json(Time(*v)) : nlohmann::json(nullptr);
}

// A JSON array of the records' wire forms (each record's ToJson).
template <class T>
nlohmann::json List(const std::vector<T>& items) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& i : items) out.push_back(ToJson(i));
    return out;
}

}  // namespace kelvora::server::model::detail
