#pragma once

#include <QMainWindow>

class QStackedWidget;

namespace kelvora::app {

class LoaderScreen;

// The app's one main window. Its pages: the loader now; sign-in and the main screens later.
class RootWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit RootWindow(QWidget* parent = nullptr);

    void showLoader(LoaderScreen* loader);  // takes ownership
    LoaderScreen* loader() const { return loader_; }

private:
    QStackedWidget* pages_;
    LoaderScreen* loader_ = nullptr;
};

}  // namespace kelvora::app
