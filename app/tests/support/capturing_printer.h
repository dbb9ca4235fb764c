/*
 * Plays a network printer for tests: each connection becomes one job, with its bytes and its open
 * flag at the same index in two lists that only grow, so an index stays valid after its socket has
 * gone.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>

namespace kelvora::app::testing {

// A network printer: takes connections on a loopback port and keeps what each one sent.
class CapturingPrinter : public QObject {
public:
    CapturingPrinter() {
        listener.listen(QHostAddress::LocalHost, 0);
        connect(&listener, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the queue is emptied.
            while (QTcpSocket* peer = listener.nextPendingConnection()) {
                const int index = int(received.size());
                received << QByteArray();
                open << true;
                connect(peer, &QTcpSocket::readyRead, peer, [this, peer, index] { received[index] += peer->readAll(); });
                // The rest is read before the flag drops, so a closed job has all its bytes.
                connect(peer, &QTcpSocket::disconnected, peer, [this, peer, index] {
                    received[index] += peer->readAll();
                    open[index] = false;
                    peer->deleteLater();
                });
            }
        });
    }
    quint16 port() const { return listener.serverPort(); }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }
    int closedJobs() const { return int(std::count(open.begin(), open.end(), false)); }

    QTcpServer listener;
    QList<QByteArray> received;
    QList<bool> open;
};

}  // namespace kelvora::app::testing
