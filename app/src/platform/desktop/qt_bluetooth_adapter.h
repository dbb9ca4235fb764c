#pragma once

#include <memory>

#include "platform/bluetooth_adapter.h"

class QBluetoothLocalDevice;

namespace kelvora::app::platform {

// The local adapter through QBluetoothLocalDevice: no valid adapter → Unavailable, powered off
// → Off, any other host mode → On.
class QtBluetoothAdapter : public BluetoothAdapter {
    Q_OBJECT
public:
    explicit QtBluetoothAdapter(QObject* parent = nullptr);
    ~QtBluetoothAdapter() override;

    BluetoothAdapterState state() const override;

private:
    std::unique_ptr<QBluetoothLocalDevice> device_;
};

}  // namespace kelvora::app::platform
