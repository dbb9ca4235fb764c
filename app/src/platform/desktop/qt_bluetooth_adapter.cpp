/*
 * Reports the state of the local Bluetooth adapter, reading it from the device at each call
 * instead of caching it.
 */
#include "platform/desktop/qt_bluetooth_adapter.h"

#include <QBluetoothLocalDevice>

namespace kelvora::app::platform {

QtBluetoothAdapter::QtBluetoothAdapter(QObject* parent)
    : BluetoothAdapter(parent), device_(std::make_unique<QBluetoothLocalDevice>()) {
    connect(device_.get(), &QBluetoothLocalDevice::hostModeStateChanged, this,
            [this](QBluetoothLocalDevice::HostMode) { emit stateChanged(state()); });
    // Errors can change validity without a host mode change, so they trigger a fresh reading too;
    // listeners may therefore receive the same state twice.
    connect(device_.get(), &QBluetoothLocalDevice::errorOccurred, this,
            [this](QBluetoothLocalDevice::Error) { emit stateChanged(state()); });
}

QtBluetoothAdapter::~QtBluetoothAdapter() = default;

BluetoothAdapterState QtBluetoothAdapter::state() const {
    // Tested first so that an absent adapter is not taken for one that is switched off.
    if (!device_->isValid()) return BluetoothAdapterState::Unavailable;
    return device_->hostMode() == QBluetoothLocalDevice::HostPoweredOff ? BluetoothAdapterState::Off
                                                                         : BluetoothAdapterState::On;
}

}  // namespace kelvora::app::platform
