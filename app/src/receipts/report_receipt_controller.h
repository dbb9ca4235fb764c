#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <functional>
#include <optional>

#include "core/report_forms/printable_report.h"

namespace kelvora::app {

class Box;

// Turns a printable report into the ESC/POS bytes of a thermal receipt printer: the store
// block, the title, subtitle and header lines, the "Printed:" time, each section with its rows
// and note between rules, the currency code, the web address, a feed and a cut. Reads the
// paper size (bMain) and the branch settings (bConfigs) afresh on every call; holds no state.
// Text that Latin-1 cannot carry prints as "?" (the encoder's rule), so a report never fails
// for its characters.
class ReportReceiptController {
public:
    struct Options {
        // The "Printed:" moment. Default: the local clock.
        std::function<QDateTime()> clock;
        // The receipt web address, printed under the currency code when not empty. Default: the
        // KELVORA_RECEIPT_WEB_ADDRESS environment variable, as on the sale receipt.
        std::optional<QString> receiptWebAddress;
    };

    ReportReceiptController(const Box& configs, const Box& main, Options options);
    ReportReceiptController(const Box& configs, const Box& main);

    QByteArray generateReport(const PrintableReportData& report) const;

private:
    const Box& configs_;
    const Box& main_;
    Options options_;
};

}  // namespace kelvora::app
