#pragma once

#include <QObject>
#include <QString>

namespace kelvora::app::platform::desktop {

// Folds several "it worked" / "it failed" signals into one signal a coroutine can await with a
// time-out (qCoro(&waiter, &SignalWaiter::done, timeout)).
class SignalWaiter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void succeed() { emit done(true, QString()); }
    void fail(const QString& message) { emit done(false, message); }

signals:
    void done(bool ok, const QString& message);
};

}  // namespace kelvora::app::platform::desktop
