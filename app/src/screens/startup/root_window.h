#pragma once

#include <QMainWindow>

namespace kelvora::app {

class AppLoader;

// The app's one main window; its home is the app loader.
class RootWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit RootWindow(QWidget* parent = nullptr);

    void setLoader(AppLoader* loader);  // takes ownership
    AppLoader* loader() const { return loader_; }

private:
    AppLoader* loader_ = nullptr;
};

}  // namespace kelvora::app
