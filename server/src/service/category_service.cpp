#include "service/category_service.h"

#include "util/error.h"
#include "util/text_limits.h"

namespace kelvora::server::service {
namespace {

void CheckCategoryTexts(const model::Category& category) {
    textlimits::RequireFits(category.name, kMaxCategoryNameChars, "name");
    textlimits::RequireFits(category.imageUrl, 500, "imageUrl");
    textlimits::RequireFits(category.printer, 100, "printer");
}

}  // namespace

void CategoryService::Create(model::Category& category) {
    if (category.name.empty()) throw InvalidError("category name is required");
    CheckCategoryTexts(category);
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
    CheckCategoryTexts(category);
    repo_.Update(category);
}

}  // namespace kelvora::server::service
