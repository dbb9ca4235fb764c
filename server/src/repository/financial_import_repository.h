#pragma once
// The cloud side of the financial ledger: the store's feed cursor (financial_import_states), the
// commits taken from the feed (financial_import_ledgers), and where companion bills and their
// corrections were taken (financial_sale_locations, financial_correction_locations). Inside a
// caller's transaction (same thread) every statement is part of it; database errors pass through
// unchanged.
#include <cstdint>
#include <optional>
#include <string>

#include "model/financial.h"

namespace kelvora::server::db {
class Database;
}

namespace kelvora::server::repository {

class FinancialImportRepository {
  public:
    explicit FinancialImportRepository(db::Database& db) : db_(db) {}

    // The store's cursor; nothing when the store has none yet.
    std::optional<model::FinancialImportState> FindState(int64_t licenseId);
    // Inserts the state when the store has none, else rewrites every column of it.
    void SaveState(const model::FinancialImportState& state);

    std::optional<model::FinancialImportLedger> FindImport(int64_t licenseId, const std::string& commitId);
    void InsertImport(const model::FinancialImportLedger& row);

    void InsertSaleLocation(const model::FinancialSaleLocation& location);
    void InsertCorrectionLocation(const model::FinancialCorrectionLocation& location);

  private:
    db::Database& db_;
};

}  // namespace kelvora::server::repository
