#include "service/report_read.h"

namespace kelvora::server::service {

// Every report of the server counts calendar days in the server's local zone: the branch's opening
// and closing times play no part in any report period, so a day, its week, its month, a dashboard
// range and the VAT report of that month all cover the same instants.
ReportService::Read::Read(db::ReadPool& pool, const StoreAccountSource& store)
    : store_(RequireStoreAccount(store)), lease_(pool.acquire()), snapshot_(lease_.db()) {}

reports::Date ReportService::Read::DateOr(std::optional<reports::Date> day) const {
    return day ? *day : reports::LocalDate(timetext::Clock::now());
}

}  // namespace kelvora::server::service
