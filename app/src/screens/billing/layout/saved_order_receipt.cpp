/*
 * Turns an order the server has saved into a printed customer receipt. ofOrder copies the order
 * with its totals and leaves the cashier, customer and delivery person unset for the caller to
 * fill. printSavedOrderReceipt then maps that record to a ReceiptInput, has the controller render
 * it to bytes, and sends them to the default printer over USB. Exceptions thrown on the way are
 * turned into the returned text, and an empty optional means the job finished.
 */
#include "screens/billing/layout/saved_order_receipt.h"

#include "core/storage/box.h"
#include "core/errors/user_facing_error.h"
#include "receipts/receipt_controller.h"
#include "services/app_user_db.h"
#include "services/print_db.h"
#include "services/printer_service.h"
#include "services/receipt_configs.h"

namespace kelvora::app {

SavedOrderReceipt SavedOrderReceipt::ofOrder(const OrderModel& order, OrderType orderType) {
    SavedOrderReceipt receipt;
    receipt.order = order;
    receipt.lines = order.items;
    receipt.subtotal = order.subtotal();
    receipt.netPayable = order.netTotal();
    receipt.tax = order.taxAmount;
    receipt.discount = order.totalDiscount();
    receipt.orderType = orderType;
    return receipt;
}

QCoro::Task<std::optional<QString>> printSavedOrderReceipt(SavedOrderReceiptServices services, SavedOrderReceipt receipt) {
    try {
        ReceiptInput in;
        in.openDrawer = PrintDB::getOpenDrawerAfterPrint(services.main);
        // A cashier the staff store does not know becomes nullopt, which leaves the printed name
        // to ReceiptController::cashierName and the order.
        const std::optional<AppUser> cashier = services.staff.get(receipt.cashierId);
        in.cashierName =
            ReceiptController::cashierName(cashier ? std::optional<QString>(cashier->name) : std::nullopt, receipt.order);
        // An empty name counts as absent, so the input field keeps its default instead of carrying
        // a blank.
        if (receipt.customerName && !receipt.customerName->isEmpty()) in.customerName = receipt.customerName;
        if (receipt.deliveryPersonName && !receipt.deliveryPersonName->isEmpty()) in.deliveryPersonName = receipt.deliveryPersonName;
        in.items = receipt.lines;
        in.subtotal = receipt.subtotal;
        in.netTotal = receipt.netPayable;
        in.taxTotal = receipt.tax;
        if (!receipt.order.notes.isEmpty()) in.notes = receipt.order.notes;
        in.orderType = receipt.orderType;
        in.invoiceNumber = receipt.order.orderLabel();
        in.discount = receipt.discount;
        ReceiptController::takeCashPayments(in, receipt.order);
        const QByteArray bytes = services.receipts.generateReceiptBytes(in);
        // The printer is looked up after rendering, so a builder error is reported ahead of a
        // missing printer.
        const std::optional<PrinterDevice> printer = ReceiptConfigs::getDefaultPrinterDevice(services.main);
        if (!printer) co_return QStringLiteral("No printer configured. Select a printer in Print Settings.");
        PrinterService printing(services.printers);
        // The service, the bytes and the printer are locals of the coroutine, so they stay alive
        // while the job is awaited.
        auto job = printing.printUSB(bytes, *printer);
        co_await std::move(job);
    } catch (const UserFacingError& e) {
        co_return e.message();
    } catch (const std::exception& e) {
        co_return QString::fromUtf8(e.what());
    }
    co_return std::nullopt;
}

}  // namespace kelvora::app
