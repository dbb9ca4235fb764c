#include "receipts/entry_initialization.h"

#include <QDebug>
#include <QTimer>
#include <QCoroTimer>

#include "receipts/receipt_controller.h"

namespace kelvora::app {

QCoro::Task<void> onEntryInitialization(ReceiptController& receipts, std::function<QCoro::Task<void>()> downloadLogo) {
    try {
        if (downloadLogo) {
            co_await downloadLogo();
        } else {
            // Let the window finish opening before drawing.
            QTimer turn;
            turn.setSingleShot(true);
            turn.start(0);
            co_await turn;
        }
    } catch (const std::exception& e) {
        qDebug().noquote() << "Store logo download failed:" << e.what();
    }
    try {
        receipts.cachePrintItems();
    } catch (const std::exception& e) {
        qDebug().noquote() << "Receipt blocks could not be drawn ahead:" << e.what();
    }
}

}  // namespace kelvora::app
