#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

#include "core/customer_model.h"
#include "core/order_model.h"
#include "core/table_records.h"

namespace kelvora::app {

class AppUserDB;
class Box;
class PrinterHub;
class ReceiptController;

// What the receipt of an order saved without payment is printed with.
struct SavedOrderReceiptServices {
    ReceiptController& receipts;
    PrinterHub& printers;
    AppUserDB& staff;  // the cashier's name
    const Box& main;   // the default printer, the drawer setting
};

// The saved order and the cart it was saved from (money in minor units).
struct SavedOrderReceipt {
    OrderModel order;  // as the server returned it: cashier, notes, label
    std::optional<POSCustomer> customer;
    std::optional<QString> deliveryPersonName;
    QList<OrderItemModel> lines;
    double subtotal = 0;
    double netPayable = 0;
    double tax = 0;
    OrderType orderType = OrderType::DineIn;
    double discount = 0;
};

// Prints the customer receipt of a saved order on the default printer, with no payment method
// and no rounding: the cashier is looked up by the order's cashier id ("N/A" when unknown).
// Gives none when the bytes reached the printer, else the reason as text ("No printer
// configured. Select a printer in Print Settings." without a default printer). Never throws.
QCoro::Task<std::optional<QString>> printSavedOrderReceipt(SavedOrderReceiptServices services, SavedOrderReceipt receipt);

}  // namespace kelvora::app
