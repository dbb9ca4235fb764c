#pragma once

#include <QCoroTask>
#include <functional>

#include "core/report_forms/printable_report.h"
#include "core/records/shift_model.h"
#include "receipts/report_receipt_controller.h"
#include "services/print_configs.h"

namespace kelvora::app {

class Box;
class PrinterHub;

// Lays the report out for the receipt printer and sends it whole to `printer` over its own
// link. Raises what the layout or the transport raised (PrinterStateError for delivery); the
// caller tells the user.
QCoro::Task<void> printReport(PrinterHub& hub, const Box& configs, const Box& main, PrintableReportData report,
                              PrinterDevice printer, ReportReceiptController::Options options = {});

// The shift summary's "Print Report": the shift report of the given shift to the given printer.
// The boxes and the hub must outlive the function.
std::function<QCoro::Task<void>(const ShiftModel&, const PrinterDevice&)>
shiftReportPrinter(PrinterHub& hub, const Box& configs, const Box& main, ReportReceiptController::Options options = {});

// As printReport, but chosen by the printer's kind: a network printer straight through
// PrinterService::printNetwork (its "host:port" address), any other through printUSB.
QCoro::Task<void> printReportByKind(PrinterHub& hub, const Box& configs, const Box& main, PrintableReportData report,
                                    PrinterDevice printer, ReportReceiptController::Options options = {});

}  // namespace kelvora::app
