#include "screens/billing/layout/saved_order_receipt.h"

#include "core/box.h"
#include "core/user_facing_error.h"
#include "receipts/receipt_controller.h"
#include "services/app_user_db.h"
#include "services/print_db.h"
#include "services/printer_service.h"
#include "services/receipt_configs.h"

namespace kelvora::app {

QCoro::Task<std::optional<QString>> printSavedOrderReceipt(SavedOrderReceiptServices services, OrderModel order,
                                                           OrderType orderType, std::optional<QString> customerName,
                                                           std::optional<QString> deliveryPersonName) {
    try {
        ReceiptInput in;
        in.openDrawer = PrintDB::getOpenDrawerAfterPrint(services.main);
        const QJsonValue userId = services.main.value(QStringLiteral("currentUserId"));
        const std::optional<QString> cashierId =
            userId.isString() && !userId.toString().isEmpty() ? std::optional<QString>(userId.toString()) : std::nullopt;
        const std::optional<AppUser> cashier = services.staff.get(cashierId);
        in.cashierName = cashier && !cashier->name.isEmpty() ? cashier->name : QStringLiteral("N/A");
        if (customerName && !customerName->isEmpty()) in.customerName = customerName;
        if (deliveryPersonName && !deliveryPersonName->isEmpty()) in.deliveryPersonName = deliveryPersonName;
        in.items = order.items;
        in.subtotal = order.subtotal();
        in.netTotal = order.netTotal();
        in.taxTotal = order.taxAmount;
        if (!order.notes.isEmpty()) in.notes = order.notes;
        in.orderType = orderType;
        in.invoiceNumber = order.orderLabel();
        in.discount = order.totalDiscount();
        const QByteArray bytes = services.receipts.generateReceiptBytes(in);
        const std::optional<PrinterDevice> printer = ReceiptConfigs::getDefaultPrinterDevice(services.main);
        if (!printer) co_return QStringLiteral("No printer configured. Select a printer in Print Settings.");
        PrinterService printing(services.printers);
        co_await printing.printUSB(bytes, *printer);
    } catch (const UserFacingError& e) {
        co_return e.message();
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return std::nullopt;
}

}  // namespace kelvora::app
