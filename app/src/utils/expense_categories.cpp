/*
 * Turns stored keys into display words and gives the fixed list of expense category keys.
 */
#include "utils/expense_categories.h"

#include <QRegularExpression>

namespace kelvora::app {

QString expenseCategoryLabel(const QString& key) {
    if (key.trimmed().toLower() == QLatin1String("inventory")) return QStringLiteral("Raw Materials");
    static const QRegularExpression separators(QStringLiteral("[_\\s-]+"));
    QStringList words;
    // Empty parts are skipped, so a separator at either end adds no stray blank: "_rent_" reads
    // "Rent".
    for (const QString& part : key.split(separators, Qt::SkipEmptyParts)) {
        words << part.left(1).toUpper() + part.mid(1).toLower();
    }
    return words.join(QLatin1Char(' '));
}

QStringList expenseCategoryKeys() {
    return {QStringLiteral("inventory"), QStringLiteral("utilities"), QStringLiteral("rent"), QStringLiteral("salary"),
            QStringLiteral("maintenance"), QStringLiteral("marketing"), QStringLiteral("other")};
}

}  // namespace kelvora::app
