/*
 * Sets up the main window's name, title and starting size, and installs the loader as central
 * widget, which hands its ownership to Qt.
 */
#include "screens/startup/root_window.h"

#include "screens/startup/app_loader.h"

namespace kelvora::app {

RootWindow::RootWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName(QStringLiteral("kelvoraRootWindow"));
    setWindowTitle(QStringLiteral("Kelvora"));
    resize(1400, 900);
}

void RootWindow::setLoader(AppLoader* loader) {
    loader_ = loader;
    setCentralWidget(loader_);
}

}  // namespace kelvora::app
