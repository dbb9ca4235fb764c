#pragma once
// Categories: checks the name and id and hands the record to the category store. Check failures
// throw InvalidError; store errors (NotFoundError, a duplicate name under one parent) pass through.
#include <cstdint>
#include <string>
#include <vector>

#include "model/catalog.h"
#include "repository/category_repository.h"

namespace kelvora::server::service {

// The width of a category's name, in characters.
inline constexpr size_t kMaxCategoryNameChars = 100;

class CategoryService {
  public:
    explicit CategoryService(repository::CategoryRepository& repo) : repo_(repo) {}

    // "category name is required" for an empty name (not trimmed).
    void Create(model::Category& category);
    // "category id is required" for an empty id; soft delete, no error when none is live.
    void Delete(int64_t licenseId, const std::string& id);
    // By display order, with the live product count of each.
    std::vector<model::Category> GetAll(int64_t licenseId);
    // With its parent and children.
    model::Category GetByID(int64_t licenseId, const std::string& id);
    std::vector<model::Product> GetProductsByCategory(int64_t licenseId, const std::string& id);
    // "category id is required", then "category name is required"; saves the whole record.
    void Update(model::Category& category);

  private:
    repository::CategoryRepository& repo_;
};

}  // namespace kelvora::server::service
