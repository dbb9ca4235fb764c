#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QCoroTask>
#include <functional>
#include <optional>

#include "core/async/task_scope.h"
#include "core/formats/escpos_encoder.h"
#include "core/records/order_model.h"
#include "core/records/table_records.h"

namespace kelvora::app {

class AppCacheService;
class Box;
class PrinterHub;

// What reaches the kitchen with an order.
struct KitchenOrder {
    std::optional<QString> customerName;
    bool isUpdate = false;  // the order already existed on the server and is being changed
    QList<OrderItemModel> items;
    std::optional<QString> notes;
    QString orderLabel;  // may be empty
    OrderType orderType = OrderType::DineIn;
    std::optional<RestaurantTable> table;
};

// The outcome of one run over the kitchen printers.
struct KitchenPrintResult {
    // Printers a line wanted that are not saved, switched off or have no address, in the order
    // their first line appeared.
    QStringList missingPrinters;
    // One "<printer>: <error>" per printer whose ticket could not be built or sent; the other
    // printers still got theirs.
    QStringList failures;

    // "Kitchen printers missing: A, B", none when nothing is missing.
    std::optional<QString> missingWarning() const;
    // "Kitchen print failed: A: <error>, B: <error>", none when every ticket went out.
    std::optional<QString> failureWarning() const;
};

// One line of a kitchen ticket: the order line and the name of its category.
struct KitchenTicketLine {
    OrderItemModel item;
    QString category;  // "Uncategorized" when the category has no name
};

// Splits an order's lines by the kitchen printer their product's category names and sends one
// ticket to each such printer, one printer after the other.
class KitchenPrintService {
public:
    KitchenPrintService(AppCacheService& catalogue, const Box& main, PrinterHub& printers,
                        std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); });

    QCoro::Task<KitchenPrintResult> printKitchenTickets(KitchenOrder order);

    // The bytes of one printer's ticket.
    QByteArray buildKitchenTicketBytes(const KitchenOrder& order, const QList<KitchenTicketLine>& lines,
                                       const QString& printerName) const;

    // "Dine In", "Takeaway", "Delivery".
    static QString orderTypeLabel(OrderType type);

private:
    AppCacheService& catalogue_;
    const Box& main_;
    PrinterHub& printers_;
    std::function<QDateTime()> clock_;
    // The service goes with the sale context (at sign-out), maybe while its tickets are out.
    TaskScope scope_;
};

}  // namespace kelvora::app
