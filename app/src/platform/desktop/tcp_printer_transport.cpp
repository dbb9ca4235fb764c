/*
 * Sends a print job over a TCP socket that lives only as long as the send() coroutine. The address
 * is split, the connection awaited, the bytes queued in the socket and the queue drained before
 * closing. Each wait is a co_await, so the event loop keeps running meanwhile.
 */
#include "platform/desktop/tcp_printer_transport.h"

#include <QCoroAbstractSocket>
#include <QCoroIODevice>
#include <QDebug>
#include <QTcpSocket>

namespace kelvora::app::platform::desktop {

namespace {
constexpr std::chrono::milliseconds kCloseTimeout{2'000};
}  // namespace

TcpPrinterTransport::TcpPrinterTransport(std::chrono::milliseconds connectTimeout, QObject* parent,
                                         std::chrono::milliseconds writeTimeout)
    : PrinterTransport(parent), connectTimeout_(connectTimeout), writeTimeout_(writeTimeout) {}

bool TcpPrinterTransport::splitAddress(const QString& address, QString& host, quint16& port) {
    // Set up front, so the port holds the default even when parsing fails.
    port = kDefaultPort;
    if (const auto parsed = parseNetworkAddress(address)) {
        host = parsed->host;
        port = parsed->port;
        return true;
    }
    const int colon = address.lastIndexOf(QLatin1Char(':'));
    host = (colon < 0 ? address : address.left(colon)).trimmed();
    return false;
}

// The coroutine reads printer again after suspending, so the caller must keep it alive until the
// task completes; bytes is its own copy.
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
    // write() only fills the socket's buffer, and one wait may cover just part of it, hence the
    // loop. The time limit starts anew with each wait.
    while (socket.bytesToWrite() > 0 && socket.state() == QAbstractSocket::ConnectedState) {
        if (!co_await qCoro(socket).waitForBytesWritten(writeTimeout_)) break;
    }
    // A broken connection drops what it still held, so an empty buffer alone proves nothing.
    const bool stillOpen = socket.state() == QAbstractSocket::ConnectedState ||
                           socket.error() == QAbstractSocket::RemoteHostClosedError;
    // Worked out before disconnectFromHost(), which changes the state that stillOpen depends on. A
    // slow close therefore cannot alter the result.
    const bool delivered = written == bytes.size() && socket.bytesToWrite() == 0 && stillOpen;
    if (!delivered) qWarning().noquote() << "Network printer" << printer.address << "write failed:" << socket.errorString();
    socket.disconnectFromHost();
    if (socket.state() != QAbstractSocket::UnconnectedState) {
        co_await qCoro(socket).waitForDisconnected(kCloseTimeout);
    }
    co_return delivered;
}

}  // namespace kelvora::app::platform::desktop
