#include "api/json_body.h"

#include <nlohmann/json.hpp>

#include "model/value_types.h"

namespace kelvora::server::api {

using nlohmann::json;

BodyReader::BodyReader(const std::string& body) : doc_(std::make_unique<json>(json::parse(body, nullptr, false))) {
    ok_ = !doc_->is_discarded() && doc_->is_object();
}

BodyReader::~BodyReader() = default;

const json* BodyReader::Member(const char* name) const {
    if (!ok_) return nullptr;
    auto it = doc_->find(name);
    if (it == doc_->end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> BodyReader::Text(const char* name) {
    const json* v = Member(name);
    if (!v) return std::nullopt;
    if (!v->is_string()) {
        ok_ = false;
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::optional<std::optional<std::string>> BodyReader::NullableText(const char* name) {
    if (!ok_) return std::nullopt;
    auto it = doc_->find(name);
    if (it == doc_->end()) return std::nullopt;
    if (it->is_null()) return std::optional<std::string>();
    std::optional<std::string> text = Text(name);
    if (!text) return std::nullopt;  // not a text: the body is unreadable
    return text;
}

std::optional<int64_t> BodyReader::Integer(const char* name) {
    const json* v = Member(name);
    if (!v) return std::nullopt;
    try {
        return model::FlexibleInt::FromJson(*v).value();
    } catch (const std::exception&) {
        ok_ = false;
        return std::nullopt;
    }
}

std::optional<bool> BodyReader::Boolean(const char* name) {
    const json* v = Member(name);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) {
        ok_ = false;
        return std::nullopt;
    }
    return v->get<bool>();
}

std::optional<double> BodyReader::Number(const char* name) {
    const json* v = Member(name);
    if (!v) return std::nullopt;
    if (!v->is_number()) {
        ok_ = false;
        return std::nullopt;
    }
    return v->get<double>();
}

}  // namespace kelvora::server::api
