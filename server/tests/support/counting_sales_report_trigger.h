#pragma once
// A sales report trigger that only counts the signals it is given, for tests of their callers.
#include <atomic>

#include "service/sales_report_trigger.h"

namespace kelvora::test {

class CountingSalesReportTrigger final : public kelvora::server::service::SalesReportTrigger {
  public:
    void Touch() override { touches_.fetch_add(1); }
    void FlushAsync() override { flushes_.fetch_add(1); }
    int touches() const { return touches_.load(); }
    int flushes() const { return flushes_.load(); }

  private:
    std::atomic<int> touches_{0};
    std::atomic<int> flushes_{0};
};

}  // namespace kelvora::test
