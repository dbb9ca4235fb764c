#pragma once

#include <QString>

namespace kelvora::app::back_office {

// The shown name of an expense category key: "Raw Materials" for "inventory" (in any case and
// with blanks around it); otherwise the key split at runs of "_", "-" and white space, each piece
// with its first letter in upper case and the rest in lower case, joined with single blanks
// ("office_supplies" → "Office Supplies").
QString expenseCategoryLabel(const QString& category);

}  // namespace kelvora::app::back_office
