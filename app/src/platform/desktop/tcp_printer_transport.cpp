#include "platform/desktop/tcp_printer_transport.h"

#include <QCoroAbstractSocket>
#include <QCoroIODevice>
#include <QDebug>
#include <QTcpSocket>

namespace kelvora::app::platform::desktop {

namespace {
constexpr std::chrono::milliseconds kWriteTimeout{10'000};
constexpr std::chrono::milliseconds kCloseTimeout{2'000};
}  // namespace

TcpPrinterTransport::TcpPrinterTransport(std::chrono::milliseconds connectTimeout, QObject* parent)
    : PrinterTransport(parent), connectTimeout_(connectTimeout) {}

bool TcpPrinterTransport::splitAddress(const QString& address, QString& host, quint16& port) {
    const int colon = address.lastIndexOf(QLatin1Char(':'));
    host = (colon < 0 ? address : address.left(colon)).trimmed();
    port = kDefaultPort;
    if (colon >= 0) {
        bool ok = false;
        const uint value = address.mid(colon + 1).trimmed().toUInt(&ok);
        if (!ok || value == 0 || value > 65535) return false;
        port = static_cast<quint16>(value);
    }
    return !host.isEmpty();
}

QCoro::Task<bool> TcpPrinterTransport::send(const PrinterEndpoint& printer, QByteArray bytes) {
    QString host;
    quint16 port = kDefaultPort;
    if (!splitAddress(printer.address, host, port)) {
        qWarning().noquote() << "Network printer address is invalid:" << printer.address;
        co_return false;
    }
    QTcpSocket socket;
    socket.connectToHost(host, port);
    if (!co_await qCoro(socket).waitForConnected(connectTimeout_)) {
        qWarning().noquote() << "Network printer" << printer.address << "not reachable:" << socket.errorString();
        co_return false;
    }
    qint64 written = 0;
    while (written < bytes.size()) {
        const qint64 n = socket.write(bytes.constData() + written, bytes.size() - written);
        if (n < 0) break;
        written += n;
    }
    while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState) {
        if (!co_await qCoro(socket).waitForBytesWritten(kWriteTimeout)) break;
    }
    const bool delivered = written == bytes.size() && socket.bytesToWrite() == 0;
    if (!delivered) qWarning().noquote() << "Network printer" << printer.address << "write failed:" << socket.errorString();
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState) {
        co_await qCoro(socket).waitForDisconnected(kCloseTimeout);
    }
    co_return delivered;
}

}  // namespace kelvora::app::platform::desktop
