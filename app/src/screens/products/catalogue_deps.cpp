/*
 * Wires the catalogue screens to a running app by collecting borrowed services from the context
 * into one bundle. The controller and image cache are set as pointers, platform services that
 * throw become null, and two hooks open dialogs built elsewhere. Those hooks capture the context
 * by reference, so it must outlive each copy of the bundle.
 */
#include "screens/products/catalogue_deps.h"

#include "app_context.h"
#include "services/session_caches.h"
#include "screens/more/barcode_generator/barcode_generator_page.h"
#include "screens/products/bulk_actions_dialog.h"
#include "components/common/toast.h"
#include "services/main_db.h"

namespace kelvora::app {

std::optional<qint64> CatalogueDeps::licenseNumber() const { return MainDB(configs).licenseNumber(); }

CatalogueDeps catalogueDepsFrom(AppContext& context) {
    CatalogueDeps deps{context.server(), context.caches().cache(), context.auth(), *context.boxes().configs,
                       *context.boxes().main};
    deps.mainController = &context.mainController();
    deps.images = &context.images();
    try {
        deps.fileDialogs = &context.platform().fileDialogs();
    } catch (const std::exception&) {
        deps.fileDialogs = nullptr;  // the import dialog then cannot pick a file
    }
    // A separate try keeps the file dialogs usable when only the URL opener is unavailable.
    try {
        deps.urlOpener = &context.platform().urlOpener();
    } catch (const std::exception&) {
        deps.urlOpener = nullptr;
    }
    // Bulk Actions over the main window, and the barcode preview of the product forms.
    deps.bulkActions = [&context] { showBulkActionsDialog(ToastHost::appWindow(), catalogueDepsFrom(context)); };
    deps.showBarcode = [&context](QWidget* from, QString barcode, QString productName) {
        showProductBarcodeDialog(from, barcodeGeneratorDepsFrom(context), std::move(barcode), std::move(productName));
    };
    // viewProduct and addProduct are still empty here, as are the clock and timer hooks.
    return deps;
}

}  // namespace kelvora::app
