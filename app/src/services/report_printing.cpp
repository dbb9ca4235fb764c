/*
 * Turns report data into receipt bytes and hands them to a printer. Both print functions lay out
 * the whole report first and only then send it, so a layout that throws sends nothing. printReport
 * goes through printUSB, printReportByKind picks the call by the printer's link, and
 * shiftReportPrinter wraps printReport for shifts.
 */
#include "services/report_printing.h"

#include "core/report_forms/report_builders.h"
#include "services/printer_service.h"
#include "services/main_db.h"

namespace kelvora::app {

QCoro::Task<void> printReport(PrinterHub& hub, const Box& configs, const Box& main, PrintableReportData report,
                              PrinterDevice printer, ReportReceiptController::Options options) {
    const QByteArray bytes = ReportReceiptController(configs, main, std::move(options)).generateReport(report);
    PrinterService service(hub);
    co_await service.printUSB(bytes, printer);
}

std::function<QCoro::Task<void>(const ShiftModel&, const PrinterDevice&)>
shiftReportPrinter(PrinterHub& hub, const Box& configs, const Box& main, ReportReceiptController::Options options) {
    // A plain lambda, not a coroutine: printReport takes its report, printer and options by value,
    // so the task does not depend on the caller's arguments. The report currency is read at each
    // call.
    return [&hub, &configs, &main, options](const ShiftModel& shift, const PrinterDevice& printer) -> QCoro::Task<void> {
        return printReport(hub, configs, main, buildShiftReport(shift, MainDB(configs).reportCurrency()), printer, options);
    };
}

QCoro::Task<void> printReportByKind(PrinterHub& hub, const Box& configs, const Box& main, PrintableReportData report,
                                    PrinterDevice printer, ReportReceiptController::Options options) {
    const QByteArray bytes = ReportReceiptController(configs, main, std::move(options)).generateReport(report);
    PrinterService service(hub);
    if (printer.link == PrinterConnectionType::Network) {
        const auto address = platform::parseNetworkAddress(printer.address);
        if (!address) throw PrinterStateError(QStringLiteral("The network printer address is invalid"));
        co_await service.printNetwork(bytes, address->host, address->port);
        co_return;
    }
    co_await service.printUSB(bytes, printer);
}

}  // namespace kelvora::app
