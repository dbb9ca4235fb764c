#pragma once

#include <chrono>

#include "platform/printer_transport.h"

namespace kelvora::app::platform::desktop {

// Network printers over a plain TCP connection (raw port, 9100 unless the address names one):
// connect, write everything, flush, close. One connection per job.
class TcpPrinterTransport : public PrinterTransport {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = 9100;

    explicit TcpPrinterTransport(std::chrono::milliseconds connectTimeout = std::chrono::seconds(5),
                                 QObject* parent = nullptr);

    PrinterLink link() const override { return PrinterLink::Network; }
    QCoro::Task<bool> send(const PrinterEndpoint& printer, QByteArray bytes) override;

    // "host", "host:port"; false for an empty host or a port that is not 1..65535.
    static bool splitAddress(const QString& address, QString& host, quint16& port);

private:
    std::chrono::milliseconds connectTimeout_;
};

}  // namespace kelvora::app::platform::desktop
