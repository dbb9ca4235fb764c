/*
 * Fetches the logo before drawing because the shop block is cached under the logo file's path,
 * time and size, so a later logo would need a second drawing.
 */
#include "receipts/entry_initialization.h"

#include <QDebug>

#include "core/async/task_scope.h"

#include "receipts/receipt_controller.h"

namespace kelvora::app {

QCoro::Task<void> onEntryInitialization(ReceiptController& receipts, std::function<QCoro::Task<void>()> downloadLogo) {
    try {
        if (downloadLogo) {
            co_await downloadLogo();
        } else {
            // Let the window finish opening before drawing.
            co_await pauseFor(std::chrono::milliseconds(0));
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "Store logo download failed:" << e.what();
    }
    try {
        receipts.cachePrintItems();
    } catch (const std::exception& e) {
        // A failure here is not final: generateReceiptBytes draws and caches a block it does not
        // find.
        qDebug().noquote() << "Receipt blocks could not be drawn ahead:" << e.what();
    }
}

}  // namespace kelvora::app
