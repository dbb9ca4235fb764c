#pragma once
// The signal the money and shift operations give the daily sales report publisher. Both calls
// return at once; the publisher does its work in a task of its own.
namespace kelvora::server::service {

struct SalesReportTrigger {
    virtual ~SalesReportTrigger() = default;
    // Something changed the day's totals: the publisher sends them after a quiet spell.
    virtual void Touch() = 0;
    // The day's totals should go out now (a shift closed).
    virtual void FlushAsync() = 0;
};

}  // namespace kelvora::server::service
