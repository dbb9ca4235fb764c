/*
 * Returns the id kept in the box, or makes one and stores it before returning, so later calls get
 * the same id.
 */
#include "core/storage/device_id.h"

#include "core/storage/box.h"
#include "core/formats/ulid.h"

namespace kelvora::app {

QString DeviceController::getLocalDeviceId(Box& mainBox) {
    const QString key = QString::fromLatin1(kLocalDeviceIdKey);
    if (auto existing = mainBox.getString(key); existing && !existing->isEmpty()) {
        return *existing;
    }
    const QString id = newUlid();
    mainBox.put(key, id);
    return id;
}

}  // namespace kelvora::app
