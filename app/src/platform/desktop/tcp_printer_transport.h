#pragma once

#include <chrono>

#include "platform/printer_transport.h"

namespace kelvora::app::platform::desktop {

// Network printers over a plain TCP connection (raw port, 9100 unless the address names one):
// connect, write everything, flush, close. One connection per job. An unreachable printer, a
// connection that breaks or bytes that are not all taken within the write limit give false.
class TcpPrinterTransport : public PrinterTransport {
    Q_OBJECT
public:
    static constexpr quint16 kDefaultPort = NetworkAddress::kDefaultPort;

    explicit TcpPrinterTransport(std::chrono::milliseconds connectTimeout = std::chrono::seconds(5),
                                 QObject* parent = nullptr,
                                 std::chrono::milliseconds writeTimeout = std::chrono::seconds(10));

    PrinterLink link() const override { return PrinterLink::Network; }
    QCoro::Task<bool> send(const PrinterEndpoint& printer, QByteArray bytes) override;

    // The forms of parseNetworkAddress; false when it reads none (host then holds what stands
    // before the last colon).
    static bool splitAddress(const QString& address, QString& host, quint16& port);

private:
    std::chrono::milliseconds connectTimeout_;
    std::chrono::milliseconds writeTimeout_;
};

}  // namespace kelvora::app::platform::desktop
