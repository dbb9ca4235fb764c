#pragma once

#include <QColor>
#include <QIcon>

namespace kelvora::app {

// Small drawn icons of the barcode screens and their toasts.
QIcon barcodeIcon(const QColor& color);       // bars of different widths
QIcon searchIcon(const QColor& color);        // a magnifying glass
QIcon toastErrorIcon();                       // white "!" in a circle
QIcon toastInfoIcon();                        // white "i" in a circle
QIcon toastDownloadDoneIcon();                // white tick over a line
QIcon toastPrinterIcon();                     // white printer

}  // namespace kelvora::app
