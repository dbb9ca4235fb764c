#pragma once

#include <QObject>

namespace kelvora::app::platform {

// What the machine's Bluetooth adapter is doing.
enum class BluetoothAdapterState { Unknown, TurningOn, On, TurningOff, Off, Unauthorized, Unavailable };

// The machine's Bluetooth adapter as far as printing cares: its last known state and its
// changes. A machine without a usable adapter reports Unavailable.
class BluetoothAdapter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual BluetoothAdapterState state() const = 0;

signals:
    void stateChanged(kelvora::app::platform::BluetoothAdapterState state);
};

}  // namespace kelvora::app::platform
