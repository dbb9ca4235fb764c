#include "core/async/work_pool.h"

#include <QCoreApplication>

namespace kelvora::app {
namespace {

QThreadPool& pool() {
    static QThreadPool instance;
    return instance;
}

// Tasks still running when the application object goes would outlive the objects they report
// to: the application waits for them as it waits for Qt's own pool.
void waitForWork() { pool().waitForDone(); }

}  // namespace

namespace detail {

void wakeOnUiThread(std::function<void()> wake) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;  // no event loop: nobody waits any more
    QMetaObject::invokeMethod(app, std::move(wake), Qt::QueuedConnection);
}

}  // namespace detail

QThreadPool& workPool() {
    static const bool made = [] {
        pool().setObjectName(QStringLiteral("kelvora-work"));
        qAddPostRoutine(waitForWork);
        return true;
    }();
    (void)made;
    return pool();
}

}  // namespace kelvora::app
