/*
 * Holds the fixed table of optional modules and looks up their icons by name when asked.
 */
#include "core/module_catalogue.h"

namespace kelvora::app {

// Looked up in the current icon theme at each call, so the table holds only names; an unknown name
// gives a null icon.
QIcon ModuleEntry::icon() const { return QIcon::fromTheme(iconName); }

const QList<ModuleEntry>& addons() {
    // Entries are filled by position: id, name, description, icon name. Reordering the fields of
    // ModuleEntry would silently swap these texts, as all four are strings.
    static const QList<ModuleEntry> list{
        {"addon-purchase", "Stock Purchase", "Purchase existing products and receive stock", "shopping-cart"},
        {"addon-vat-report", "VAT Report", "Generate VAT Report for Sales & Purchase", "percent"},
        {"addon-tables", "Tables", "Manage table, seating & orders", "table"},
        {"addon-credits", "Wallet", "Manage customer wallet balances and credit sales", "wallet-open"},
        {"addon-delivery", "Delivery", "Manage active delivery orders and drivers", "delivery"},
        {"addon-digital-menu", "Digital Menu", "Create and Share Digital Menu", "accessories-dictionary"},
        {"addon-export", "Export", "Export Kelvora data to Excel File", "document-export"},
        {"addon-barcode-generator", "Bar Code Generator", "Generate product barcodes and download PNG files",
         "view-barcode"},
        {"addon-kds", "Kitchen Display", "Enable kitchen tickets, routing, and kitchen printer workflows",
         "kitchen"},
    };
    return list;
}

}  // namespace kelvora::app
