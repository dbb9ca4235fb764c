/*
 * Looks up the default printer, builds the pulse with the encoder configured for the box and sends
 * it through a printer service that lives for this one call, turning failures into toasts.
 */
#include "services/cash_drawer.h"

#include <QPointer>
#include <QWidget>

#include "components/common/toast.h"
#include "services/printer_service.h"
#include "services/receipt_configs.h"
#include "theme/theme.h"

namespace kelvora::app {

QCoro::Task<void> openDrawer(PrinterHub& hub, const Box& main, QWidget* toastFrom) {
    QPointer<QWidget> from(toastFrom);
    // Remembers whether a widget was given at all. A null pointer later could mean that none was
    // passed, where the toast is still shown, or that the widget was destroyed during the wait,
    // where it is dropped.
    const bool hadWidget = toastFrom != nullptr;
    const auto failed = [&](const QString& reason) {
        if (hadWidget && !from) return;  // the view that asked has gone
        snack(QStringLiteral("Failed to open drawer: ") + reason, theme::kFailure, std::nullopt, from.data());
    };
    try {
        const std::optional<PrinterDevice> printer = ReceiptConfigs::getDefaultPrinterDevice(main);
        if (!printer) {
            snack(QStringLiteral("No printer configured"), theme::kWarning, std::nullopt, toastFrom);
            co_return;
        }
        const EscPosEncoder encoder = ReceiptConfigs::getGenerator(main);
        PrinterService service(hub);
        co_await service.printUSB(encoder.drawerPulse(), *printer);
    } catch (const UserFacingError& e) {
        failed(e.message());
    } catch (const std::exception& e) {
        failed(QString::fromUtf8(e.what()));
    }
}

}  // namespace kelvora::app
