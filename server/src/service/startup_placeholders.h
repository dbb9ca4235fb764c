#pragma once
// Stand-ins the start-up routine wires while the real parts are not yet built.
#include <atomic>

#include "service/sales_report_trigger.h"
#include "util/log.h"

namespace kelvora::server::service {

// Takes the sales report signals while no publisher runs: counts them and logs each flush request,
// so a closed shift is visible in the log.
class SalesReportTriggerStandIn final : public SalesReportTrigger {
public:
    void Touch() override { touches_.fetch_add(1); }
    void FlushAsync() override {
        flushes_.fetch_add(1);
        log::Line("Sales report flush requested; no sales report publisher is running");
    }
    int touches() const { return touches_.load(); }
    int flushes() const { return flushes_.load(); }

private:
    std::atomic<int> touches_{0};
    std::atomic<int> flushes_{0};
};

}  // namespace kelvora::server::service
