/*
 * Builds the shown name of a category key, either by one fixed renaming or from the key's own
 * words.
 */
#include "utils/expense_category_label.h"

#include <QRegularExpression>
#include <QStringList>

namespace kelvora::app::back_office {

QString expenseCategoryLabel(const QString& category) {
    if (category.trimmed().toLower() == QLatin1String("inventory")) return QStringLiteral("Raw Materials");
    static const QRegularExpression separators(QStringLiteral("[_\\-\\s]+"));
    QStringList words;
    // A key of separators alone leaves no pieces and gives empty text.
    for (const QString& piece : category.split(separators, Qt::SkipEmptyParts))
        words << piece.left(1).toUpper() + piece.mid(1).toLower();
    return words.join(QLatin1Char(' '));
}

}  // namespace kelvora::app::back_office
