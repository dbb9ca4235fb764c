/*
 * Turns the adapter's state into a yes or no with a reason. checkBluetoothAvailability passes the
 * permission step and then hands over to waitForAdapterReady, which answers at once from a settled
 * state or listens for state changes until the deadline. Standard exceptions are logged and become
 * an Unknown issue.
 */
#include "services/bluetooth_service.h"

#include <QCoroSignal>
#include <QPointer>
#include <QtDebug>

#include "platform/desktop/qt_bluetooth_adapter.h"

namespace kelvora::app {

using platform::BluetoothAdapterState;

namespace {

// The check a settled state gives; none while the adapter is still settling.
std::optional<BluetoothCheckResult> settled(BluetoothAdapterState state) {
    switch (state) {
        case BluetoothAdapterState::On: return BluetoothCheckResult{true, std::nullopt};
        case BluetoothAdapterState::Off: return BluetoothCheckResult{false, BluetoothIssueType::Disabled};
        case BluetoothAdapterState::Unauthorized: return BluetoothCheckResult{false, BluetoothIssueType::PermissionDenied};
        case BluetoothAdapterState::Unavailable: return BluetoothCheckResult{false, BluetoothIssueType::NotSupported};
        default: return std::nullopt;
    }
}

}  // namespace

QString enumText(BluetoothIssueType issue) {
    switch (issue) {
        case BluetoothIssueType::NotSupported: return QStringLiteral("BluetoothIssueType.notSupported");
        case BluetoothIssueType::Disabled: return QStringLiteral("BluetoothIssueType.disabled");
        case BluetoothIssueType::PermissionDenied: return QStringLiteral("BluetoothIssueType.permissionDenied");
        case BluetoothIssueType::Unknown: break;
    }
    // Unknown leaves the switch and ends here, as would a value outside the enum.
    return QStringLiteral("BluetoothIssueType.unknown");
}

BluetoothService::BluetoothService(platform::BluetoothAdapter& adapter, std::chrono::milliseconds adapterWait)
    : adapter_(adapter), adapterWait_(adapterWait) {}

std::unique_ptr<BluetoothService> BluetoothService::forThisMachine(std::chrono::milliseconds adapterWait) {
    auto adapter = std::make_unique<platform::QtBluetoothAdapter>();
    // The service takes a reference to the adapter before ownership moves into it. Moving the
    // unique_ptr does not move the adapter itself, so the reference stays valid.
    auto service = std::make_unique<BluetoothService>(*adapter, adapterWait);
    service->owned_ = std::move(adapter);
    return service;
}

BluetoothService::~BluetoothService() = default;

bool BluetoothService::checkPermissions() const { return true; }

QCoro::Task<BluetoothCheckResult> BluetoothService::checkBluetoothAvailability() {
    try {
        if (!checkPermissions()) co_return BluetoothCheckResult{false, BluetoothIssueType::PermissionDenied};
        BluetoothCheckResult result = co_await waitForAdapterReady();
        co_return result;
    } catch (const std::exception& e) {
        qWarning().noquote() << "Error checking Bluetooth availability: " + QString::fromUtf8(e.what());
    }
    co_return BluetoothCheckResult{false, BluetoothIssueType::Unknown};
}

QCoro::Task<BluetoothCheckResult> BluetoothService::waitForAdapterReady() {
    try {
        if (adapter_.state() == BluetoothAdapterState::On) co_return BluetoothCheckResult{true, std::nullopt};
        if (const std::optional<BluetoothCheckResult> now = settled(adapter_.state())) co_return *now;
        // One deadline covers the whole wait, however many changes arrive. With 5000 ms allowed
        // and a still unsettled state reported after 3000 ms, the next wait gets 2000 ms. The
        // steady clock keeps this independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + adapterWait_;
        // The adapter could be destroyed during a wait; the QPointer then becomes null and ends
        // the loop.
        QPointer<platform::BluetoothAdapter> adapter(&adapter_);
        while (adapter) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            const std::optional<BluetoothAdapterState> next =
                co_await qCoro(adapter.data(), &platform::BluetoothAdapter::stateChanged, left);
            // No value means the time ran out before another change came.
            if (!next) break;
            // An unsettled state gives no result here, so the loop waits again with the time that
            // is left.
            if (const std::optional<BluetoothCheckResult> result = settled(*next)) co_return *result;
        }
        co_return BluetoothCheckResult{false, BluetoothIssueType::Disabled};
    } catch (const std::exception& e) {
        qWarning().noquote() << "Error waiting for Bluetooth adapter: " + QString::fromUtf8(e.what());
    }
    co_return BluetoothCheckResult{false, BluetoothIssueType::Unknown};
}

}  // namespace kelvora::app
