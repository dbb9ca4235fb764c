#pragma once
// A migrated database file with the catalogue stores and services, plus small helpers to make
// products and read back stock rows, for the catalogue, ledger and product route tests.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "db/database.h"
#include "db/migration.h"
#include "model/catalog.h"
#include "repository/category_repository.h"
#include "repository/product_repository.h"
#include "service/category_service.h"
#include "service/product_service.h"
#include "test_support.h"

namespace kelvora::test {

namespace srv = kelvora::server;

class CatalogFixture : public ::testing::Test {
  protected:
    static constexpr int64_t kStore = 7;
    static constexpr int64_t kOtherStore = 8;

    void SetUp() override {
        db = srv::db::Database::Open((dir.path() / "pos.db").string());
        srv::db::CheckVersionAndMigrate(*db);
        products = std::make_unique<srv::repository::SqlProductRepository>(*db);
        categories = std::make_unique<srv::repository::SqlCategoryRepository>(*db);
        service = std::make_unique<srv::service::ProductService>(*db, *products, *categories);
        categoryService = std::make_unique<srv::service::CategoryService>(*categories);
    }

    void SetConfig(const std::string& key, const std::string& value) {
        db->execute("INSERT INTO configs (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                    {key, value});
    }

    // A product with one default variant; with a stock record when `stock` is given.
    srv::model::Product MakeProduct(const std::string& name, std::optional<int64_t> stock = std::nullopt,
                                    int64_t store = kStore, std::optional<std::string> categoryId = std::nullopt) {
        srv::model::Product p;
        p.licenseId = store;
        p.name = name;
        p.basePrice = 100;
        p.inventoryMode = srv::model::kInventoryModeTrack;
        p.categoryId = categoryId;
        srv::model::ProductVariant v;
        v.name = "Default";
        v.isDefault = true;
        v.sellingPrice = 250;
        if (stock) {
            v.inventory = srv::model::Inventory{};
            v.inventory->stock = *stock;
        }
        p.productVariants.push_back(v);
        service->Create(p);
        return p;
    }

    srv::model::Category MakeCategory(const std::string& name, int64_t store = kStore,
                                      std::optional<std::string> parent = std::nullopt) {
        srv::model::Category c;
        c.licenseId = store;
        c.name = name;
        c.parentId = parent;
        categories->Create(c);
        return c;
    }

    int64_t Int(const std::string& sql, const std::vector<srv::db::Value>& params = {}) {
        auto v = db->scalar(sql, params);
        return v && std::holds_alternative<int64_t>(*v) ? std::get<int64_t>(*v) : -1;
    }
    int64_t StockOf(const std::string& variantId) {
        return Int("SELECT stock FROM inventories WHERE variant_id = ? AND deleted_at IS NULL", {variantId});
    }
    int64_t Movements() { return Int("SELECT COUNT(*) FROM inventory_movements"); }

    TempDir dir;
    std::unique_ptr<srv::db::Database> db;
    std::unique_ptr<srv::repository::SqlProductRepository> products;
    std::unique_ptr<srv::repository::SqlCategoryRepository> categories;
    std::unique_ptr<srv::service::ProductService> service;
    std::unique_ptr<srv::service::CategoryService> categoryService;
};

}  // namespace kelvora::test
