#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace kelvora::app {

struct OnlineDeliveryAddress {
    QString name, firstAddress, secondAddress, city, state, zip, country, contact1;
    static OnlineDeliveryAddress fromMap(const QJsonObject& map);
    QString formatted() const;
};

struct OnlineOrderItem {
    QString productId;
    std::optional<QString> variantId;
    QString productName;
    std::optional<QString> variantName;
    qint64 quantity = 0;
    qint64 unitPriceMinor = 0;  // including the add-ons
    qint64 lineTotalMinor = 0;
    QList<QJsonObject> addons;
    static OnlineOrderItem fromMap(const QJsonObject& map);
};

// An online order as the server relays it from the cloud. Integer members must be numbers
// (a JsonReadError otherwise).
struct OnlineOrder {
    QString onlineOrderId;
    qint64 orderNumber = 0;
    QString status;
    QString paymentStatus = QStringLiteral("unpaid");
    QString fulfillmentType = QStringLiteral("pickup");
    std::optional<OnlineDeliveryAddress> deliveryAddress;
    qint64 deliveryFeeMinor = 0;
    QString customerName;
    std::optional<QString> customerPhone;
    QString customerNote;
    qint64 totalMinor = 0;
    QString currency;
    qint64 currencyMultiplier = 100;
    QDateTime createdAt;
    std::optional<QString> posOrderId;
    QStringList availableActions;
    QList<OnlineOrderItem> items;

    static OnlineOrder fromMap(const QJsonObject& map);
    // The currency, a blank and the amount in major units, with as many decimals as the order's
    // multiplier has zeros (2 at 100, 3 at 1000, none at 1); a multiplier not above 0 counts as 100.
    QString formatMinor(qint64 amount) const;
    // The decimals a multiplier gives (2 for one that is not a power of ten).
    static int decimalsOf(qint64 multiplier);
    QString formattedTotal() const { return formatMinor(totalMinor); }
};

struct OnlineOrderStreamEvent {
    QString eventType = QStringLiteral("message");
    std::optional<QString> orderId;
    std::optional<QString> status;
};

// The server-sent-events reader, fed one line at a time (line ends already cut off).
class OnlineOrderEventParser {
  public:
    // An event when the line ends one. Throws JsonReadError for data that is not JSON.
    std::optional<OnlineOrderStreamEvent> feed(const QString& line);

  private:
    QString event_ = QStringLiteral("message");
    QString data_;
    bool hasData_ = false;
};

// Cuts UTF-8 bytes into lines at "\n", "\r\n" or "\r", across chunk boundaries.
class Utf8LineSplitter {
  public:
    // Throws JsonReadError on malformed UTF-8 in a complete line.
    QStringList push(const QByteArray& bytes);

  private:
    QByteArray pending_;
    bool lastWasCr_ = false;
};

}  // namespace kelvora::app
