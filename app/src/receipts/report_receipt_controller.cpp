/*
 * Builds a report as a single byte string by appending each piece to out in the order it prints.
 * The helpers borrow one encoder, created per call from the main box, while the store's details
 * come from the configs box. A section's rows take one of two forms: an inventory row becomes a
 * small block of lines, any other row a label and value pair.
 */
#include "receipts/report_receipt_controller.h"

#include <QLocale>

#include "core/formats/escpos_encoder.h"
#include "services/main_db.h"
#include "services/receipt_configs.h"

namespace kelvora::app {

namespace {

QByteArray twoColumns(EscPosEncoder& encoder, const QString& label, const QString& value, bool bold) {
    // A value too long for its column goes under its label, right aligned, rather than split.
    return encoder.row({RowColumn{label, 7, TextAlign::Left, bold},
                        RowColumn{value, 5, TextAlign::Right, bold, false, 1, 1, true}});
}

// Tests for presence, not for value: a stock of 0 prints "0", and a count that was not given
// prints "Unavailable".
QString stockText(const std::optional<qint64>& stock) {
    return stock ? QString::number(*stock) : QStringLiteral("Unavailable");
}

// The row's value goes on its own line below the two stock lines. The label is bold whatever
// row.bold says, and the blank line at the end separates neighbouring items.
QByteArray inventoryRow(EscPosEncoder& encoder, const PrintableReportRow& row) {
    QByteArray out;
    out += encoder.text(row.label, PrintStyle{TextAlign::Left, true});
    out += twoColumns(encoder, QStringLiteral("Opening stock"), stockText(row.openingStock), false);
    out += twoColumns(encoder, QStringLiteral("Closing stock"), stockText(row.closingStock), false);
    out += encoder.text(row.value, PrintStyle{TextAlign::Left, false});
    if (row.lowStock) out += encoder.text(QStringLiteral("Low stock alert"), PrintStyle{TextAlign::Left, true});
    out += encoder.emptyLines(1);
    return out;
}

}  // namespace

// Both boxes are kept by reference and must outlive the controller. Defaults are filled in on
// options_, as the parameter has been moved from. A web address that is set but empty stays empty
// and suppresses its line; the environment is read only when none was given.
ReportReceiptController::ReportReceiptController(const Box& configs, const Box& main, Options options)
    : configs_(configs), main_(main), options_(std::move(options)) {
    if (!options_.clock) options_.clock = [] { return QDateTime::currentDateTime(); };
    if (!options_.receiptWebAddress) options_.receiptWebAddress = qEnvironmentVariable("KELVORA_RECEIPT_WEB_ADDRESS");
}

ReportReceiptController::ReportReceiptController(const Box& configs, const Box& main)
    : ReportReceiptController(configs, main, Options{}) {}

QByteArray ReportReceiptController::generateReport(const PrintableReportData& report) const {
    EscPosEncoder encoder = ReceiptConfigs::getGenerator(main_);
    const MainDB branch(configs_);
    // The fixed locale keeps month names and AM/PM in English whatever the system language; 14:05
    // prints as "02:05 PM".
    const QString printed = QLocale(QLocale::English, QLocale::UnitedStates)
                                .toString(options_.clock(), QStringLiteral("dd MMM yyyy, hh:mm AP"));

    QByteArray out = encoder.init();
    out += encoder.centerText(branch.storeName().value_or(QString()), true, false, 2, 2);
    const QString address1 = branch.storeAddress().value_or(QString());
    const QString address2 = branch.address2().value_or(QString());
    if (!address1.isEmpty()) out += encoder.centerText(address1);
    if (!address2.isEmpty()) out += encoder.centerText(address2);
    out += encoder.emptyLines(1);
    out += encoder.centerText(report.title.toUpper(), true, true);
    out += encoder.centerText(report.subtitle, true);
    for (const QString& line : report.headerLines) {
        if (!line.trimmed().isEmpty()) out += encoder.centerText(line);
    }
    out += encoder.centerText(QStringLiteral("Printed: ") + printed);
    out += encoder.hr();

    for (const PrintableReportSection& section : report.sections) {
        out += encoder.centerText(section.title.toUpper(), true);
        // With no rows the note takes their place. With neither rows nor note, the other branch
        // adds nothing, leaving the title and the rule.
        if (section.rows.isEmpty() && section.note) {
            out += encoder.centerText(*section.note);
        } else {
            for (const PrintableReportRow& row : section.rows) {
                out += row.isInventory() ? inventoryRow(encoder, row) : twoColumns(encoder, row.label, row.value, row.bold);
            }
            if (section.note && !section.note->trimmed().isEmpty()) {
                out += encoder.text(*section.note, PrintStyle{TextAlign::Center});
            }
        }
        out += encoder.hr();
    }

    out += encoder.centerText(branch.currency());
    const QString web = options_.receiptWebAddress.value_or(QString());
    if (!web.isEmpty()) out += encoder.centerText(web);
    // The cutter sits past the print head, so the paper is fed first to keep the cut clear of the
    // last lines.
    out += encoder.feed(3);
    out += encoder.cut();
    return out;
}

}  // namespace kelvora::app
