#pragma once

#include <QCoroTask>
#include <functional>

namespace kelvora::app {

class ReceiptController;

// What the main window runs when it opens, without waiting for it: the store logo is fetched
// into the download cache first (when a fetch is given; its failure is logged and ignored), then
// the three cached receipt blocks are drawn, so that the first receipt finds them ready.
// `receipts` must outlive the task.
QCoro::Task<void> onEntryInitialization(ReceiptController& receipts, std::function<QCoro::Task<void>()> downloadLogo = {});

}  // namespace kelvora::app
