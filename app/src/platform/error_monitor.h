#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

#include "platform/device_info.h"

namespace kelvora::app::platform {

enum class ErrorLevel { Info, Warning, Error };

struct ErrorEvent {
    ErrorLevel level = ErrorLevel::Error;
    QString message;               // never a PIN, token or key
    QMap<QString, QString> tags;   // "source" = "pos_server_service", "http.path" = "/v1/orders"
    // Named contexts sent beside the event ("pos_server_response" = status, path, body, ...).
    QMap<QString, QJsonObject> contexts;
    // An exception event's stack trace, one frame per line; empty for a message event.
    QString stackTrace;
};

// Error reporting. Events are always logged locally; they leave the machine only when an
// address is configured.
class ErrorMonitor {
public:
    virtual ~ErrorMonitor() = default;
    // Starts reporting. An empty address keeps reporting local.
    virtual void start(const QString& address, const DeviceDescription& device) = 0;
    virtual bool isStarted() const = 0;
    virtual void capture(const ErrorEvent& event) = 0;
};

QString levelName(ErrorLevel level);

}  // namespace kelvora::app::platform
