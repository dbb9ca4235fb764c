#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>

#include "core/report_forms/printable_report.h"
#include "core/records/product_report_records.h"
#include "core/records/report_records.h"
#include "core/records/shift_model.h"
#include "core/records/vat_report_data.h"

namespace kelvora::app {

class Box;

// How report builders write money: the branch's price multiplier and currency code.
struct ReportCurrency {
    qint64 multiplier = 100;
    QString code = QStringLiteral("AED");

    // The display amount: 1250 → "12.5", 1200 → "12" (at 100).
    QString money(double minorUnits) const;
    // The display amount, a space and the currency code.
    QString withCode(double minorUnits) const;
};

// Pieces every builder uses: "Generated <day • time>", a row showing `value` for a money amount,
// and a row of a count.
QString generatedLine(const QDateTime& now);
PrintableReportRow moneyRow(const QString& label, const QString& value, double amount, bool bold = false);
PrintableReportRow countRow(const QString& label, qint64 count);

// The report builders: pure functions of their record, the currency and the given moment (the
// local clock unless a test passes one). None of them fails.

// One figure of what a shift took by payment methods other than cash (minor units).
struct ShiftPaymentLine {
    QString label;
    double amount = 0;
};
// The lines the shift sheet, the shift summary and the shift report give to payments beside the
// drawer: "Card Payments" with the card payments alone, always; then each other method but cash
// whose total is not 0, under the name the sales reports give it ("Wallet", "Bank", "Gift Card",
// "Third Party", "Credit"), in the server's order.
QList<ShiftPaymentLine> shiftPaymentLines(const ShiftModel& shift);

// "SHIFT REPORT": times, the cash and the sales figures of one shift, and its closing notes.
PrintableReportData buildShiftReport(const ShiftModel& shift, const ReportCurrency& currency);

// "Product Sales & Profit Report" of one product's statistics.
PrintableReportData buildProductStatsReport(const ProductStatsReport& report, const ReportCurrency& currency,
                                            const QDateTime& now = QDateTime::currentDateTime());
// The remark on how cost and profit were worked out for these totals.
QString productStatsCostNote(const ProductStatsTotals& totals);

// "Product Report": the month's units sold, sales and stock balances per product, fastest
// sellers first. The snapshot is left as it is.
PrintableReportData buildProductInventoryReport(const ProductSalesReportSnapshot& snapshot,
                                                const ReportCurrency& currency,
                                                const QDateTime& now = QDateTime::currentDateTime());

// "VAT Report" of the month holding `month`.
PrintableReportData buildVatReport(const VATReportData& data, const QDate& month, const QString& taxNumber,
                                   const ReportCurrency& currency,
                                   const QDateTime& now = QDateTime::currentDateTime());

}  // namespace kelvora::app
