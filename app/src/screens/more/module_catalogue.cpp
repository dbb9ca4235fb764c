/*
 * Supplies the shared list of optional back-office modules and draws an entry's icon on request.
 * The list is a function-local static, built at the first call and handed out by reference. It is
 * unfiltered: MoreIndex::entries() copies out what the current shop and staff member may see.
 */
#include "screens/more/module_catalogue.h"

namespace kelvora::app {

QIcon ModuleEntry::icon(const QColor& color) const { return lineIcon(iconKind, color); }

const QList<ModuleEntry>& addons() {
    // MoreIndex matches these ids by exact text, so renaming "addon-vat-report" here alone would
    // lift its permission check.
    static const QList<ModuleEntry> list{
        {"addon-purchase", "Stock Purchase", "Purchase existing products and receive stock", LineIcon::Cart},
        {"addon-vat-report", "VAT Report", "Generate VAT Report for Sales & Purchase", LineIcon::Percent},
        {"addon-tables", "Tables", "Manage table, seating & orders", LineIcon::Table},
        {"addon-credits", "Wallet", "Manage customer wallet balances and credit sales", LineIcon::Wallet},
        {"addon-delivery", "Delivery", "Manage active delivery orders and drivers", LineIcon::Scooter},
        {"addon-digital-menu", "Digital Menu", "Create and Share Digital Menu", LineIcon::MenuBook},
        {"addon-export", "Export", "Export Kelvora data to Excel File", LineIcon::FileUpload},
        {"addon-barcode-generator", "Bar Code Generator", "Generate product barcodes and download PNG files",
         LineIcon::BarcodeReader},
        {"addon-kds", "Kitchen Display", "Enable kitchen tickets, routing, and kitchen printer workflows",
         LineIcon::Kitchen},
    };
    return list;
}

}  // namespace kelvora::app
