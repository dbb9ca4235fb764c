#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/bluetooth_adapter.h"

namespace kelvora::app {

enum class BluetoothIssueType { NotSupported, Disabled, PermissionDenied, Unknown };

// "BluetoothIssueType." and the value's name ("BluetoothIssueType.notSupported").
QString enumText(BluetoothIssueType issue);

struct BluetoothCheckResult {
    bool isAvailable = false;
    std::optional<BluetoothIssueType> issue;

    bool operator==(const BluetoothCheckResult&) const = default;
};

// Says before a Bluetooth printer scan whether the adapter can be used.
class BluetoothService {
public:
    // Reads `adapter`, which must outlive the service; waits at most `adapterWait` for an
    // adapter that is still settling.
    explicit BluetoothService(platform::BluetoothAdapter& adapter,
                              std::chrono::milliseconds adapterWait = std::chrono::seconds(5));
    // Over the machine's own adapter (QtBluetooth), owned by the service.
    static std::unique_ptr<BluetoothService> forThisMachine(std::chrono::milliseconds adapterWait = std::chrono::seconds(5));
    ~BluetoothService();

    // Available at once when the adapter is on; otherwise the first settled state decides (on
    // → available, off → disabled, unauthorized → permission denied, unavailable → not
    // supported). No settled state within the wait counts as disabled. Never raises.
    QCoro::Task<BluetoothCheckResult> checkBluetoothAvailability();

private:
    bool checkPermissions() const;  // the platform has no separate permission step
    QCoro::Task<BluetoothCheckResult> waitForAdapterReady();

    std::unique_ptr<platform::BluetoothAdapter> owned_;
    platform::BluetoothAdapter& adapter_;
    std::chrono::milliseconds adapterWait_;
};

}  // namespace kelvora::app
