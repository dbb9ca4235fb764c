#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

#include "core/order_model.h"
#include "core/table_records.h"

namespace kelvora::app {

class AppUserDB;
class Box;
class PrinterHub;
class ReceiptController;

// What prints the receipt of an order saved without payment; all of it outlives the print.
struct SavedOrderReceiptServices {
    ReceiptController& receipts;
    PrinterHub& printers;
    const AppUserDB& staff;  // the cashier: main box "currentUserId"
    const Box& main;         // the default printer, "open drawer after print"
};

// The receipt of an order the server has just saved, as the layouts print it after a save
// without checkout: the cashier (or "N/A"), the customer and delivery person, the saved order's
// lines, totals, notes, label and discount, and the drawer pulse when the print settings ask for
// it, sent whole to the default printer. Gives the failure text, or none when it was printed:
// "No printer configured. Select a printer in Print Settings." without a default printer, else
// the printer's or the builder's message. Never raises.
QCoro::Task<std::optional<QString>> printSavedOrderReceipt(SavedOrderReceiptServices services, OrderModel order,
                                                           OrderType orderType, std::optional<QString> customerName,
                                                           std::optional<QString> deliveryPersonName);

}  // namespace kelvora::app
