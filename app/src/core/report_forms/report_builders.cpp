/*
 * Turns shift, product and VAT records into PrintableReportData: rows of ready-made text, with the
 * raw minor-unit amounts and counts kept beside them. Each builder sets the title and header
 * lines, then appends sections in the order they are to be read. Totals are shown as the record
 * gives them and are not added up again here. moneyRow, countRow and generatedLine also serve
 * sales_report_builders.cpp, which in turn lends humanizeKey for payment names. No state is kept
 * between calls apart from constants, and the current moment comes in as an argument.
 */
#include "core/report_forms/report_builders.h"

#include <QLocale>
#include <algorithm>

#include "core/report_forms/sales_report_builders.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

// Fixed to US English so that month names and AM/PM read the same whatever language the machine is
// set to.
const QLocale& english() {
    static const QLocale locale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

// "AP" switches hh to the 12-hour clock: 14:05 on 3 March 2025 becomes "03 Mar 2025, 02:05 PM".
// The moment is printed in whatever time zone it carries; nothing is converted here.
QString shiftTime(const QDateTime& at) { return english().toString(at, QStringLiteral("dd MMM yyyy, hh:mm AP")); }
QString generatedTime(const QDateTime& at) {
    return english().toString(at, QStringLiteral("dd MMM yyyy \u2022 hh:mm AP"));
}

// Stands where a figure is unknown, so that a missing cost is not read as a cost of 0.
const QString kUnavailable = QStringLiteral("Unavailable");

// The same eight rows serve the product as a whole and each of its variants, so the sections can
// be compared row by row. Cost, profit and margin are optional in the totals and are each tested
// on their own.
QList<PrintableReportRow> totalsRows(const ProductStatsTotals& t, const ReportCurrency& currency) {
    QList<PrintableReportRow> rows{
        countRow(QStringLiteral("Units sold"), t.unitsSold),
        countRow(QStringLiteral("Units returned"), t.returnedUnits),
        countRow(QStringLiteral("Net units sold"), t.netUnits),
        countRow(QStringLiteral("Orders"), t.orderCount),
        moneyRow(QStringLiteral("Net sales"), currency.withCode(double(t.netSales)), double(t.netSales)),
    };
    // A single estimated unit is enough to change the label; productStatsCostNote uses the same
    // threshold for its estimate sentence.
    const bool estimated = t.estimatedCostUnits >= 1;
    PrintableReportRow cost;
    cost.label = estimated ? QStringLiteral("Estimated cost of goods") : QStringLiteral("Cost of goods");
    cost.value = t.costOfGoods ? currency.withCode(double(*t.costOfGoods)) : kUnavailable;
    // Left unset when the cost is unknown, so an export sees no amount instead of a false 0. The
    // profit row below does the same.
    if (t.costOfGoods) cost.amount = double(*t.costOfGoods);
    rows << cost;
    PrintableReportRow profit;
    profit.label = t.profitLabel();
    profit.value = t.grossProfit ? currency.withCode(double(*t.grossProfit)) : kUnavailable;
    if (t.grossProfit) profit.amount = double(*t.grossProfit);
    profit.bold = true;
    rows << profit;
    PrintableReportRow margin;
    margin.label = QStringLiteral("Profit margin");
    // The margin is taken as a percentage already, not a fraction: 12.34 prints as "12.3%". The
    // row gets no amount, because that field holds money.
    margin.value = t.profitMargin ? QString::number(*t.profitMargin, 'f', 1) + QLatin1Char('%') : kUnavailable;
    rows << margin;
    return rows;
}

// A rate in its shortest decimal form with at least one decimal: 5 → "5.0", 7.5 → "7.5".
QString rateText(double rate) {
    // The shortest digits that read back to the same double, so 7.25 keeps both decimals and no
    // binary rounding noise shows. A whole rate comes out without a point, hence the next step.
    QString text = QString::number(rate, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.'))) text += QStringLiteral(".0");
    return text;
}

// Three rows for one side of the VAT report. The total is passed in and not worked out from amount
// and VAT, so the caller must hand over figures that belong together.
PrintableReportSection figures(const QString& title, double amount, double vat, double total,
                               const ReportCurrency& currency) {
    return {title,
            {moneyRow(QStringLiteral("Amount"), currency.withCode(amount), amount),
             moneyRow(QStringLiteral("VAT"), currency.withCode(vat), vat),
             moneyRow(QStringLiteral("Total"), currency.withCode(total), total, true)},
            std::nullopt};
}

}  // namespace

QString generatedLine(const QDateTime& now) { return QStringLiteral("Generated ") + generatedTime(now); }

// Text and amount are passed separately because callers format money differently: the shift report
// leaves out the currency code, the others add it, and the cash difference has its own wording.
// Both must describe the same minor-unit figure.
PrintableReportRow moneyRow(const QString& label, const QString& value, double amount, bool bold) {
    PrintableReportRow row;
    row.label = label;
    row.value = value;
    row.amount = amount;
    row.bold = bold;
    return row;
}

// Leaves the amount unset, so a count cannot be mistaken for money. The text has no thousands
// separators: 1200 prints as "1200".
PrintableReportRow countRow(const QString& label, qint64 count) {
    PrintableReportRow row;
    row.label = label;
    row.value = QString::number(count);
    row.count = count;
    return row;
}

QString ReportCurrency::money(double minorUnits) const { return toDisplayPrice(minorUnits, multiplier); }

QString ReportCurrency::withCode(double minorUnits) const { return money(minorUnits) + QLatin1Char(' ') + code; }

QList<ShiftPaymentLine> shiftPaymentLines(const ShiftModel& shift) {
    const QString card = QStringLiteral("card");
    // Added before the loop, so the list holds at least this line even for a shift without
    // payments.
    QList<ShiftPaymentLine> lines{ShiftPaymentLine{QStringLiteral("Card Payments"), shift.paymentTotal(card)}};
    for (const ShiftPaymentTotal& t : shift.paymentTotals) {
        // Card already has its line above and cash belongs to the drawer figures. Only a net of
        // exactly 0 is dropped; a method whose refunds outweigh its sales, say -500, is still
        // listed.
        if (t.paymentMethod == card || t.paymentMethod == QLatin1String("cash") || t.netTotal == 0) continue;
        lines << ShiftPaymentLine{report_text::humanizeKey(t.paymentMethod), t.netTotal};
    }
    return lines;
}

// Amounts go through money() and so carry no currency code, unlike those of the other builders.
// There is no "Generated" line either, so the result depends on the shift and the currency alone.
PrintableReportData buildShiftReport(const ShiftModel& shift, const ReportCurrency& currency) {
    PrintableReportData report;
    report.title = QStringLiteral("SHIFT REPORT");
    // A shift still open has no closing time: the subtitle falls back to a plain title, and the
    // "Closed" header line is left out further down.
    report.subtitle = shift.closedAt ? QStringLiteral("Closed ") + shiftTime(*shift.closedAt) : QStringLiteral("Shift Summary");
    report.headerLines << QStringLiteral("Shift: #") + shift.id.left(8);
    // An absent name and an empty one are treated alike: no staff line.
    const QString staff = shift.staffName.value_or(QString());
    if (!staff.isEmpty()) report.headerLines << QStringLiteral("Staff: ") + staff;
    if (shift.openedAt) report.headerLines << QStringLiteral("Opened: ") + shiftTime(*shift.openedAt);
    if (shift.closedAt) report.headerLines << QStringLiteral("Closed: ") + shiftTime(*shift.closedAt);

    // The labels are read as Latin-1, so keep them to plain ASCII text.
    const auto row = [&](const char* label, double amount, bool bold = false) {
        return moneyRow(QString::fromLatin1(label), currency.money(amount), amount, bold);
    };
    // The difference is taken from the record, not worked out from the expected and counted cash
    // above it. Its text comes from differenceText, while the amount stays the raw figure.
    report.sections << PrintableReportSection{QStringLiteral("Cash"),
                                              {row("Opening Cash", shift.openingCash),
                                               row("Cash In", shift.displayCashIn()),
                                               row("Cash Out", shift.displayCashOut()),
                                               row("Expected Cash", shift.expectedCash, true),
                                               row("Counted Cash", shift.closingCash, true),
                                               moneyRow(QStringLiteral("Difference"),
                                                        differenceText(shift.difference, currency.multiplier),
                                                        shift.difference, true)},
                                              std::nullopt};
    // Held in a variable and appended later, because the payment lines, whose number varies, must
    // fall between the total and the refunds.
    PrintableReportSection sales{QStringLiteral("Sales"), {row("Total Sales", shift.totalSales, true)}, std::nullopt};
    for (const ShiftPaymentLine& line : shiftPaymentLines(shift)) {
        sales.rows << moneyRow(line.label, currency.money(line.amount), line.amount);
    }
    sales.rows << row("Refunds", shift.totalRefunds) << row("Expenses", shift.totalExpenses);
    report.sections << sales;
    // Notes of nothing but spaces give no section. Otherwise the text goes in `note` with no rows,
    // so it stands alone.
    const QString notes = shift.closingNotes.trimmed();
    if (!notes.isEmpty()) report.sections << PrintableReportSection{QStringLiteral("Closing Notes"), {}, notes};
    return report;
}

// The order of the tests decides the sentence. Without sales the other counts may all be 0, which
// would wrongly lead to the last sentence, so that case comes first. Missing costs come before
// estimated ones: with 3 units missing and 2 estimated, only the 3 are mentioned.
QString productStatsCostNote(const ProductStatsTotals& totals) {
    if (totals.unitsSold == 0) return QStringLiteral("No completed sales to calculate costs for this period.");
    if (totals.missingCostUnits > 0) {
        return QStringLiteral("Cost price is missing for %1 net units. Total cost and profit are unavailable until those "
                              "costs are known.")
            .arg(totals.missingCostUnits);
    }
    if (totals.estimatedCostUnits >= 1) {
        return QStringLiteral("%1 net units use the current cost price because their cost was not saved at sale. Profit "
                              "is an estimate.")
            .arg(totals.estimatedCostUnits);
    }
    return QStringLiteral("Cost prices saved with each sale are used for profit calculations.");
}

PrintableReportData buildProductStatsReport(const ProductStatsReport& report, const ReportCurrency& currency,
                                            const QDateTime& now) {
    PrintableReportData out;
    out.title = QStringLiteral("Product Sales & Profit Report");
    out.subtitle = report.productName + QStringLiteral(" \u2022 ") + report.startDate + QStringLiteral(" to ") + report.endDate;
    out.headerLines << generatedLine(now)
                    << QStringLiteral("Completed sales in the selected period, after returns and refunds to date. Sales "
                                      "exclude tax, delivery fees and rounding. Gross profit excludes expenses and "
                                      "modifier costs. Amount-only refunds are shared proportionally across products.")
                    << productStatsCostNote(report.totals);
    // Has no note of its own because the remark on the overall costs is already in the header
    // lines; each variant below carries its own.
    out.sections << PrintableReportSection{QStringLiteral("Product summary"), totalsRows(report.totals, currency), std::nullopt};
    for (const ProductVariantStats& variant : report.variants) {
        out.sections << PrintableReportSection{variant.variantName, totalsRows(variant.totals, currency),
                                               productStatsCostNote(variant.totals)};
    }
    PrintableReportSection trend;
    // Any interval other than exactly "monthly" is titled as daily.
    trend.title = report.trendInterval == QLatin1String("monthly") ? QStringLiteral("Monthly sales")
                                                                   : QStringLiteral("Daily sales");
    for (const ProductStatsPoint& point : report.trend) {
        PrintableReportRow row = moneyRow(point.date, currency.withCode(double(point.totals.netSales)),
                                          double(point.totals.netSales));
        // Net units travel only in `count`; the visible text shows just the net sales.
        row.count = point.totals.netUnits;
        trend.rows << row;
    }
    out.sections << trend;
    return out;
}

PrintableReportData buildProductInventoryReport(const ProductSalesReportSnapshot& snapshot,
                                                const ReportCurrency& currency, const QDateTime& now) {
    // A working copy: sorting it leaves the caller's snapshot in its own order.
    QList<ProductReportItemSnapshot> items = snapshot.items;
    // Most units first, then name without regard to case, then product id. Two items with 9 units
    // named "Banana" and "apple" come out as apple, Banana. Variants of one product with equal
    // units tie on all three keys, and the stable sort keeps them in snapshot order. Equal items
    // must compare as false, or the sort's behaviour is undefined.
    std::stable_sort(items.begin(), items.end(), [](const ProductReportItemSnapshot& a, const ProductReportItemSnapshot& b) {
        if (a.totalQuantity != b.totalQuantity) return a.totalQuantity > b.totalQuantity;
        const int byName = a.productName.toLower().compare(b.productName.toLower());
        if (byName != 0) return byName < 0;
        return a.productId < b.productId;
    });

    PrintableReportData out;
    out.title = QStringLiteral("Product Report");
    // The month is expected as "yyyy-MM", so "2025-03" is read as 1 March and shown as "March
    // 2025". Text that does not parse is shown unchanged.
    const QDate first = QDate::fromString(snapshot.month + QStringLiteral("-01"), QStringLiteral("yyyy-MM-dd"));
    out.subtitle = first.isValid() ? english().toString(first, QStringLiteral("MMMM yyyy")) : snapshot.month;
    out.headerLines << QStringLiteral("Scope: Manager / Owner") << QStringLiteral("Sorted by units sold, fastest first")
                    << generatedLine(now);
    out.sections << PrintableReportSection{
        QStringLiteral("Product Summary"),
        {countRow(QStringLiteral("Products"), snapshot.totalProducts),
         countRow(QStringLiteral("Units Sold"), snapshot.totalQuantity),
         moneyRow(QStringLiteral("Sales from Products"), currency.withCode(double(snapshot.totalSales)),
                  double(snapshot.totalSales), true)},
        std::nullopt};
    PrintableReportSection inventory;
    inventory.title = QStringLiteral("Product Inventory");
    for (const ProductReportItemSnapshot& item : items) {
        PrintableReportRow row;
        row.label = item.variantName.isEmpty() ? item.productName
                                               : item.productName + QStringLiteral(" \u2022 ") + item.variantName;
        row.value = QString::number(item.totalQuantity) + QStringLiteral(" sold \u2022 ") +
                    currency.withCode(double(item.salesTotal));
        row.amount = double(item.salesTotal);
        row.count = item.totalQuantity;
        // A value in either stock field is what makes isInventory() true, and so gets the row
        // printed as a block of its own.
        row.openingStock = item.openingStock;
        row.closingStock = item.closingStock;
        row.lowStock = item.lowStock;
        inventory.rows << row;
    }
    inventory.note = QStringLiteral("Stock balances for the selected month. The current month is shown to date. A "
                                    "low-stock alert appears when a tracked variant reaches its alert level.");
    out.sections << inventory;
    return out;
}

PrintableReportData buildVatReport(const VATReportData& data, const QDate& month, const QString& taxNumber,
                                   const ReportCurrency& currency, const QDateTime& now) {
    PrintableReportData out;
    out.title = QStringLiteral("VAT Report");
    out.subtitle = english().toString(month, QStringLiteral("MMMM yyyy"));
    // Trimming serves only the test for blank text; the number is printed as it was passed.
    if (!taxNumber.trimmed().isEmpty()) out.headerLines << QStringLiteral("Tax Number: ") + taxNumber;
    out.headerLines << generatedLine(now);
    out.sections << figures(QStringLiteral("Total Sales / Output VAT"), data.salesAmount, data.salesVAT, data.salesTotal,
                            currency);
    // Without entries the whole section is left out, so no bare heading is printed.
    if (!data.breakdown.isEmpty()) {
        PrintableReportSection breakdown;
        breakdown.title = QStringLiteral("Sales Tax Breakdown");
        for (const VATBreakdownEntry& entry : data.breakdown) {
            // An entry named "VAT" at a rate of 5 is labelled "VAT (5.0%)".
            breakdown.rows << moneyRow(entry.name + QStringLiteral(" (") + rateText(entry.rate) + QStringLiteral("%)"),
                                       currency.withCode(entry.amount), entry.amount);
        }
        out.sections << breakdown;
    }
    out.sections << figures(QStringLiteral("Total Purchases / Input VAT"), data.purchasesAmount, data.purchasesVAT,
                            data.purchasesTotal, currency);
    out.sections << figures(QStringLiteral("Net Sales / VAT Payable"), data.netSalesAmount, data.netVAT, data.netTotal,
                            currency);
    return out;
}

}  // namespace kelvora::app
