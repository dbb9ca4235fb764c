#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kelvora::app {

// One line of a printable report: a label and its display value, already formatted. A row with
// an opening or a closing stock is an inventory row (printed as a small block of its own).
struct PrintableReportRow {
    QString label;
    QString value;
    bool bold = false;
    std::optional<double> amount;  // the money behind `value`, minor units (for exports)
    std::optional<qint64> count;   // a count behind the row; units sold in an inventory row
    std::optional<qint64> openingStock;
    std::optional<qint64> closingStock;
    bool lowStock = false;

    bool isInventory() const { return openingStock.has_value() || closingStock.has_value(); }
    bool operator==(const PrintableReportRow&) const = default;
};

struct PrintableReportSection {
    QString title;
    QList<PrintableReportRow> rows;
    // Stands alone in place of the rows when there are none, else follows them.
    std::optional<QString> note;

    bool isInventory() const;
    bool operator==(const PrintableReportSection&) const = default;
};

// The neutral form of every printable or exportable report: the report printer, previews and
// exports all read this.
struct PrintableReportData {
    QString title;
    QString subtitle;
    QStringList headerLines;
    QList<PrintableReportSection> sections;

    bool operator==(const PrintableReportData&) const = default;
};

}  // namespace kelvora::app
