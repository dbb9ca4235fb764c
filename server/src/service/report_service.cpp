#include "config/config_store.h"
#include "service/report_read.h"

namespace kelvora::server::service {
namespace {

reports::BusinessDay ReadBusinessDay(db::Database& db) {
    try {
        return reports::BusinessDayFrom(config::GetConfigValue(db, config::keys::kBranchOpeningTime),
                                        config::GetConfigValue(db, config::keys::kBranchClosingTime));
    } catch (const std::exception&) {
        return {};  // unreadable settings: calendar days
    }
}

}  // namespace

ReportService::Read::Read(db::ReadPool& pool, const StoreAccountSource& store)
    : store_(RequireStoreAccount(store)), lease_(pool.acquire()), snapshot_(lease_.db()),
      day_(ReadBusinessDay(lease_.db())) {}

reports::Date ReportService::Read::DateOr(std::optional<reports::Date> day) const {
    return day ? *day : reports::BusinessDateOf(timetext::Clock::now(), day_);
}

}  // namespace kelvora::server::service
