/*
 * Builds the customers screen's context from the running app's services as plain pointers, so the
 * app has to outlive it; openOrder, clock and sampleWorkbookPath keep their defaults, and while
 * that path is empty samplePath points into the assets directory.
 */
#include "screens/customers/customers_context.h"

#include "app_assets.h"
#include "app_context.h"
#include "services/session_caches.h"

namespace kelvora::app {

QString CustomersContext::samplePath() const {
    if (!sampleWorkbookPath.isEmpty()) return sampleWorkbookPath;
    return assetsDirectory() + QStringLiteral("/templates/customer_import_sample.xlsx");
}

CustomersContext customersContext(AppContext& app, QWidget* mainWindow) {
    const Box& configs = *app.boxes().configs;
    CustomersContext context(app.server());
    context.cache = &app.caches().cache();
    context.licenseNumber = branchLicenseNumber(configs);
    context.configs = &configs;
    context.fileDialogs = &app.platform().fileDialogs();
    context.dialogParent = mainWindow;
    return context;
}

}  // namespace kelvora::app
