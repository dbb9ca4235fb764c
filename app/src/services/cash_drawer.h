#pragma once

#include <QCoroTask>

class QWidget;

namespace kelvora::app {

class Box;
class PrinterHub;

// Sends the drawer pulse (and nothing else) to the default printer of box bMain, whatever its
// kind. Tells the user itself: an orange "No printer configured" toast when no default printer
// is set (nothing is sent), a red "Failed to open drawer: <reason>" toast when setting up or
// sending fails. Never raises. Toasts go to the window of `toastFrom`, else the app's window.
QCoro::Task<void> openDrawer(PrinterHub& hub, const Box& main, QWidget* toastFrom = nullptr);

}  // namespace kelvora::app
