#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "core/records/order_model.h"
#include "core/records/table_records.h"

namespace kelvora::app {

class AppUserDB;
class Box;
class PrinterHub;
class ReceiptController;

// What prints the receipt of an order saved without payment; all of it outlives the print.
struct SavedOrderReceiptServices {
    ReceiptController& receipts;
    PrinterHub& printers;
    const AppUserDB& staff;  // the cashier's name
    const Box& main;         // the default printer, "open drawer after print"
};

// The receipt of an order the server has just saved (money in minor units).
struct SavedOrderReceipt {
    OrderModel order;                  // as the server returned it: notes and label
    std::optional<QString> cashierId;  // whose name prints as cashier; "N/A" when unknown
    std::optional<QString> customerName;
    std::optional<QString> deliveryPersonName;
    QList<OrderItemModel> lines;
    double subtotal = 0;
    double netPayable = 0;
    double tax = 0;
    double discount = 0;
    OrderType orderType = OrderType::DineIn;

    // The order as the server priced it: its lines, totals and discount.
    static SavedOrderReceipt ofOrder(const OrderModel& order, OrderType orderType);
};

// Prints the customer receipt of a saved order on the default printer, with no payment method
// and no rounding, the cash tendered and change of its cash payments, and the drawer pulse when
// the print settings ask for it and cash was taken. Gives none when the bytes reached the
// printer, else the reason as text ("No printer configured. Select a printer in Print
// Settings." without a default printer, else the printer's or the builder's message).
// Never throws.
QCoro::Task<std::optional<QString>> printSavedOrderReceipt(SavedOrderReceiptServices services, SavedOrderReceipt receipt);

}  // namespace kelvora::app
