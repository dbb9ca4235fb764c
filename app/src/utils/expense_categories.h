#pragma once

#include <QString>
#include <QStringList>

namespace kelvora::app {

// Display words for the stored keys of expense categories, payment sources and entry kinds:
// "inventory" (any case, blanks around it) reads "Raw Materials"; any other key is split at runs
// of "_", white space and "-", and each part is written with a capital first letter and the rest
// in lower case ("drawer_withdrawal" → "Drawer Withdrawal", "MARKETING" → "Marketing").
QString expenseCategoryLabel(const QString& key);

// The categories an expense is booked under, in the order the forms and filters offer them.
QStringList expenseCategoryKeys();

}  // namespace kelvora::app
