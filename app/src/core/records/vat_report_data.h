#pragma once

#include <QList>
#include <QString>

#include "core/records/report_records.h"

namespace kelvora::app {

// One sales tax line of a month: its name, its rate in percent and its VAT in minor units.
struct VATBreakdownEntry {
    QString name;
    double rate = 0;
    double amount = 0;

    bool operator==(const VATBreakdownEntry&) const = default;
};

// The VAT figures of one month in minor units: output (sales), input (purchases) and the net
// payable; `netVAT` is negative when input VAT exceeds output VAT.
struct VATReportData {
    double salesAmount = 0, salesVAT = 0, salesTotal = 0;
    double purchasesAmount = 0, purchasesVAT = 0, purchasesTotal = 0;
    double netSalesAmount = 0, netVAT = 0, netTotal = 0;
    // Per-tax lines; empty when the figures come from the server, which has none.
    QList<VATBreakdownEntry> breakdown;

    // The nine figures of the server's reply and no breakdown.
    static VATReportData fromSnapshot(const VATReportSnapshot& snapshot);
    bool operator==(const VATReportData&) const = default;
};

inline VATReportData VATReportData::fromSnapshot(const VATReportSnapshot& s) {
    VATReportData d;
    d.salesAmount = s.salesAmount;
    d.salesVAT = s.salesVAT;
    d.salesTotal = s.salesTotal;
    d.purchasesAmount = s.purchasesAmount;
    d.purchasesVAT = s.purchasesVAT;
    d.purchasesTotal = s.purchasesTotal;
    d.netSalesAmount = s.netSalesAmount;
    d.netVAT = s.netVAT;
    d.netTotal = s.netTotal;
    return d;
}

}  // namespace kelvora::app
