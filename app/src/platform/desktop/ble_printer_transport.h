#pragma once

#include <QBluetoothDeviceInfo>
#include <QLowEnergyCharacteristic>
#include <QLowEnergyService>
#include <QPointer>
#include <map>
#include <memory>

#include "platform/printer_transport.h"

class QBluetoothDeviceDiscoveryAgent;
class QLowEnergyController;

namespace kelvora::app::platform::desktop {

// Bluetooth LE printers through QtBluetooth. Discovery lists LE devices; open() connects and
// finds the first writable characteristic; send() writes the bytes in MTU-sized pieces.
// Connections stay open for later jobs. Without an adapter, discovery does nothing.
class BlePrinterTransport : public PrinterTransport {
    Q_OBJECT
public:
    explicit BlePrinterTransport(QObject* parent = nullptr);
    ~BlePrinterTransport() override;

    PrinterLink link() const override { return PrinterLink::Ble; }
    void startDiscovery() override;
    void stopDiscovery() override;
    QList<PrinterEndpoint> devices() const override;
    bool isConnected(const PrinterEndpoint& printer) const override;
    QCoro::Task<void> open(const PrinterEndpoint& printer, std::chrono::milliseconds timeout) override;
    QCoro::Task<bool> send(const PrinterEndpoint& printer, QByteArray bytes) override;

private:
    struct Connection {
        QPointer<QLowEnergyController> controller;
        std::unique_ptr<QLowEnergyService> service;
        QLowEnergyCharacteristic characteristic;
        bool withResponse = false;
    };

    static QString identifier(const QBluetoothDeviceInfo& info);
    QBluetoothDeviceInfo deviceFor(const PrinterEndpoint& printer) const;
    QCoro::Task<bool> findWritableCharacteristic(Connection& connection, std::chrono::milliseconds timeout);
    void drop(const QString& address);

    QBluetoothDeviceDiscoveryAgent* agent_ = nullptr;
    QList<QBluetoothDeviceInfo> found_;
    std::map<QString, Connection> connections_;
};

}  // namespace kelvora::app::platform::desktop
