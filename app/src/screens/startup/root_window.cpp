#include "screens/startup/root_window.h"

#include <QStackedWidget>

#include "screens/startup/loader_screen.h"

namespace kelvora::app {

RootWindow::RootWindow(QWidget* parent) : QMainWindow(parent), pages_(new QStackedWidget(this)) {
    setObjectName(QStringLiteral("kelvoraRootWindow"));
    setCentralWidget(pages_);
    resize(1280, 800);
}

void RootWindow::showLoader(LoaderScreen* loader) {
    if (loader_) {
        pages_->removeWidget(loader_);
        loader_->deleteLater();
    }
    loader_ = loader;
    pages_->addWidget(loader_);
    pages_->setCurrentWidget(loader_);
}

}  // namespace kelvora::app
