#pragma once

#include <QString>

namespace kelvora::app::platform {

struct DeviceDescription {
    QString osName;       // "Debian GNU/Linux 12 (bookworm)"
    QString osVersion;    // "12"
    QString kernel;       // "linux 6.1.0"
    QString cpuArch;      // "x86_64"
    QString hostName;
    QString machineId;    // stable per machine where the platform has one, else empty
    QString appVersion;
};

// Where the app keeps its data, and what the error reports say about the machine.
class DeviceInfo {
public:
    virtual ~DeviceInfo() = default;

    // The per-user application support directory (boxes, the server copy, downloads). Not
    // created here.
    virtual QString applicationSupportDirectory() const = 0;
    virtual DeviceDescription describe() const = 0;
};

}  // namespace kelvora::app::platform
