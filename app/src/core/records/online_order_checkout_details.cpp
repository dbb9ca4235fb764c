/*
 * Splits the notes text of an online order into title, customer, address and note. parse first
 * checks the opening words, then picks the one-line or the several-line form; a part that is not
 * found stays empty.
 */
#include "core/records/online_order_checkout_details.h"

#include <QRegularExpression>
#include <QStringList>

namespace kelvora::app {
namespace {

const QString kSeparator = QStringLiteral(" \u00B7 ");

// Joins parts from "from" up to but not including "to". A "to" past the end is cut short, so short
// texts need no check by the caller.
QString joined(const QStringList& parts, qsizetype from, qsizetype to) {
    QStringList slice;
    for (qsizetype i = from; i < to && i < parts.size(); ++i) slice << parts[i];
    return slice.join(kSeparator);
}

}  // namespace

std::optional<OnlineOrderCheckoutDetails> OnlineOrderCheckoutDetails::parse(const std::optional<QString>& text) {
    static const QRegularExpression head(QStringLiteral("^Online order #[0-9]"));
    static const QRegularExpression oneLine(QStringLiteral("^Online order #[0-9]+ \u00B7 "));
    if (!text || !head.match(*text).hasMatch()) return std::nullopt;
    OnlineOrderCheckoutDetails d;
    if (oneLine.match(*text).hasMatch()) {
        const QStringList parts = text->split(kSeparator);
        d.title = parts.value(0);
        d.customerName = parts.value(1);
        if (parts.size() >= 3 && parts[2].startsWith(QStringLiteral("Deliver to "))) {
            // In "Online order #12 · Ann · Deliver to 5 Main St · Centre · Ring twice", parts 2
            // and 3 form the address and "Ring twice" is the note.
            d.deliveryAddress = joined(parts, 2, 4);
            d.note = joined(parts, 4, parts.size());
        } else {
            d.note = joined(parts, 2, parts.size());
        }
        return d;
    }
    const QStringList lines = text->split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    d.title = lines.value(0);
    bool customerSeen = false, deliverySeen = false;
    for (const QString& line : lines) {
        if (!customerSeen && line.startsWith(QStringLiteral("Customer: "))) {
            d.customerName = line.mid(10);
            customerSeen = true;
        }
        if (!deliverySeen && line.startsWith(QStringLiteral("Delivery: "))) {
            d.deliveryAddress = line.mid(10);
            deliverySeen = true;
        }
    }
    // Searched in the whole text, not line by line, so a note keeps its own line breaks. The 7
    // skipped characters are the line break and "Note: ".
    const qsizetype at = text->indexOf(QStringLiteral("\nNote: "));
    if (at >= 0) d.note = text->mid(at + 7);
    return d;
}

}  // namespace kelvora::app
