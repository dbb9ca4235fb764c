#pragma once

#include <QPointer>
#include <QUrl>
#include <memory>

#include "platform/error_monitor.h"

class QNetworkAccessManager;

namespace kelvora::app::platform::desktop {

// Logs every event to stderr. With an http(s) address configured it also POSTs each event as
// JSON to it, fire and forget (10 s limit, failures only logged). The address may carry a key,
// so it is never written to the log.
class LogErrorMonitor : public ErrorMonitor {
public:
    LogErrorMonitor();
    ~LogErrorMonitor() override;

    void start(const QString& address, const DeviceDescription& device) override;
    bool isStarted() const override { return started_; }
    void capture(const ErrorEvent& event) override;

    bool isSending() const { return endpoint_.isValid(); }

private:
    void post(const ErrorEvent& event);

    bool started_ = false;
    QUrl endpoint_;
    DeviceDescription device_;
    std::unique_ptr<QNetworkAccessManager> network_;
};

}  // namespace kelvora::app::platform::desktop
