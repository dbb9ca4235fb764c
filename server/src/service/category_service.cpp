#include "service/category_service.h"

#include "util/error.h"

namespace kelvora::server::service {

void CategoryService::Create(model::Category& category) {
    if (category.name.empty()) throw InvalidError("category name is required");
    repo_.Create(category);
}

void CategoryService::Delete(int64_t licenseId, const std::string& id) {
    if (id.empty()) throw InvalidError("category id is required");
    repo_.Delete(licenseId, id);
}

std::vector<model::Category> CategoryService::GetAll(int64_t licenseId) { return repo_.GetAll(licenseId); }

model::Category CategoryService::GetByID(int64_t licenseId, const std::string& id) {
    return repo_.GetByID(licenseId, id);
}

std::vector<model::Product> CategoryService::GetProductsByCategory(int64_t licenseId, const std::string& id) {
    if (id.empty()) throw InvalidError("category id is required");
    return repo_.GetProductsByCategory(licenseId, id);
}

void CategoryService::Update(model::Category& category) {
    if (category.id.empty()) throw InvalidError("category id is required");
    if (category.name.empty()) throw InvalidError("category name is required");
    repo_.Update(category);
}

}  // namespace kelvora::server::service
