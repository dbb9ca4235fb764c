/*
 * Classes a section as inventory once one row is; an empty section is not.
 */
#include "core/report_forms/printable_report.h"

#include <algorithm>

namespace kelvora::app {

bool PrintableReportSection::isInventory() const {
    return std::any_of(rows.begin(), rows.end(), [](const PrintableReportRow& row) { return row.isInventory(); });
}

}  // namespace kelvora::app
