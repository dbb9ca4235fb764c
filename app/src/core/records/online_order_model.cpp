/*
 * Builds online orders from JSON, writes their amounts as text, and reads the live stream of order
 * events. For the stream, Utf8LineSplitter::push turns chunks of bytes into lines, and
 * OnlineOrderEventParser::feed takes those lines one at a time until an empty line completes an
 * event. Both keep unfinished input between calls, so each needs an instance per stream and its
 * input in order. Empty lines must be passed on too, or no event would ever end.
 */
#include "core/records/online_order_model.h"

#include <QStringDecoder>

#include "core/formats/json_reader.h"
#include "core/formats/json_value.h"
#include "core/formats/strict_json_reader.h"

namespace kelvora::app {

OnlineDeliveryAddress OnlineDeliveryAddress::fromMap(const QJsonObject& m) {
    const JsonReader r(m, QStringLiteral("delivery address"));
    // Filled by position, so the order must match the field declaration; all eight are texts, and
    // the compiler would not notice a swap.
    return {r.textForm(QStringLiteral("name")),  r.textForm(QStringLiteral("firstAddress")), r.textForm(QStringLiteral("secondAddress")),
            r.textForm(QStringLiteral("city")),  r.textForm(QStringLiteral("state")),        r.textForm(QStringLiteral("zip")),
            r.textForm(QStringLiteral("country")), r.textForm(QStringLiteral("contact1"))};
}

// Empty parts are dropped so that no doubled commas appear: "5 Main St", an empty second line and
// "Leeds" give "5 Main St, Leeds". The name and contact1 are left out.
QString OnlineDeliveryAddress::formatted() const {
    QStringList parts;
    for (const QString& p : {firstAddress, secondAddress, city, state, zip, country}) {
        if (!p.isEmpty()) parts << p;
    }
    return parts.join(QStringLiteral(", "));
}

OnlineOrderItem OnlineOrderItem::fromMap(const QJsonObject& m) {
    const JsonReader r(m, QStringLiteral("online order item"));
    OnlineOrderItem i;
    i.productId = r.textForm(QStringLiteral("productId"));
    // The has test keeps an item without a variant at none instead of an empty text.
    if (r.has(QStringLiteral("variantId"))) i.variantId = r.textForm(QStringLiteral("variantId"));
    i.productName = r.textForm(QStringLiteral("productName"));
    if (r.has(QStringLiteral("variantName"))) i.variantName = r.textForm(QStringLiteral("variantName"));
    i.quantity = r.truncated(QStringLiteral("quantity"));
    i.unitPriceMinor = r.truncated(QStringLiteral("unitPriceMinor"));
    i.lineTotalMinor = r.truncated(QStringLiteral("lineTotalMinor"));
    i.addons = r.objects(QStringLiteral("addons"));
    return i;
}

OnlineOrder OnlineOrder::fromMap(const QJsonObject& m) {
    const JsonReader r(m, QStringLiteral("online order"));
    OnlineOrder o;
    o.onlineOrderId = r.textForm(QStringLiteral("id"));
    o.orderNumber = r.truncated(QStringLiteral("orderNumber"));
    o.status = r.textForm(QStringLiteral("status"));
    o.paymentStatus = r.textForm(QStringLiteral("paymentStatus"), QStringLiteral("unpaid"));
    o.fulfillmentType = r.textForm(QStringLiteral("fulfillmentType"), QStringLiteral("pickup"));
    if (m.value(QStringLiteral("deliveryAddress")).isObject())
        o.deliveryAddress = OnlineDeliveryAddress::fromMap(m.value(QStringLiteral("deliveryAddress")).toObject());
    o.deliveryFeeMinor = r.truncated(QStringLiteral("deliveryFeeMinor"));
    o.customerName = r.textForm(QStringLiteral("customerName"));
    if (r.has(QStringLiteral("customerPhone"))) o.customerPhone = r.textForm(QStringLiteral("customerPhone"));
    o.customerNote = r.textForm(QStringLiteral("customerNote"));
    o.totalMinor = r.truncated(QStringLiteral("totalMinor"));
    o.currency = r.textForm(QStringLiteral("currency"));
    // 100 stands in only for a missing multiplier. A zero or negative one is stored as sent and is
    // dealt with in formatMinor.
    o.currencyMultiplier = r.truncated(QStringLiteral("currencyMultiplier"), 100);
    const QJsonValue created = m.value(QStringLiteral("createdAt"));
    QDateTime t = created.isString() ? QDateTime::fromString(created.toString(), Qt::ISODateWithMs) : QDateTime();
    // A missing or unreadable time is replaced by the moment of reading, so createdAt is valid in
    // either case.
    o.createdAt = t.isValid() ? t : QDateTime::currentDateTime();
    if (r.has(QStringLiteral("posOrderId"))) o.posOrderId = r.textForm(QStringLiteral("posOrderId"));
    if (r.has(QStringLiteral("availableActions"))) {
        // A member that is present but not a list is reported as an error, while entries in the
        // list that are not texts are skipped silently.
        if (!m.value(QStringLiteral("availableActions")).isArray()) r.fail(QStringLiteral("availableActions"), QStringLiteral("a list"));
        for (const QJsonValue& a : m.value(QStringLiteral("availableActions")).toArray()) {
            if (a.isString()) o.availableActions << a.toString();
        }
    }
    for (const QJsonObject& item : r.objects(QStringLiteral("items"))) o.items << OnlineOrderItem::fromMap(item);
    return o;
}

// Strips factors of ten and counts them: 1000 ends at 1 after three steps and gives 3. 250 stops
// at 25, is no power of ten and gives 2.
int OnlineOrder::decimalsOf(qint64 multiplier) {
    if (multiplier <= 0) multiplier = 100;
    int zeros = 0;
    qint64 m = multiplier;
    while (m > 1 && m % 10 == 0) {
        m /= 10;
        ++zeros;
    }
    return m == 1 ? zeros : 2;
}

QString OnlineOrder::formatMinor(qint64 amount) const {
    // The order's own multiplier decides the decimals: an order priced in thousandths shows all
    // three, one in whole units none. Powers of ten are written exactly from the integer.
    const qint64 divisor = currencyMultiplier > 0 ? currencyMultiplier : 100;
    const int decimals = decimalsOf(divisor);
    qint64 power = 1;
    for (int i = 0; i < decimals; ++i) power *= 10;
    QString number;
    // Equal only when the divisor is a power of ten. For 250, decimals is 2 and power is 100, so
    // the other branch runs.
    if (power == divisor) {
        const bool negative = amount < 0;
        // Negated as an unsigned number, because the lowest qint64 has no positive counterpart and
        // a signed negation would overflow.
        const quint64 magnitude = negative ? 0 - static_cast<quint64>(amount) : static_cast<quint64>(amount);
        // The sign is written separately, as the whole part alone can lose it: -5 at 100 has the
        // whole part 0 and must read "-0.05".
        number = (negative ? QStringLiteral("-") : QString()) + QString::number(magnitude / static_cast<quint64>(divisor));
        // The remainder is padded with zeros to the full width: 1205 at 100 gives 12 and 5,
        // written "12.05" and not "12.5".
        if (decimals > 0)
            number += QLatin1Char('.') + QStringLiteral("%1").arg(magnitude % static_cast<quint64>(divisor), decimals, 10, QLatin1Char('0'));
    } else {
        // Such a divisor has no exact digit split, so the amount is divided and rounded: 333 at
        // 250 is 1.332 and shows as "1.33".
        number = QString::number(static_cast<double>(amount) / static_cast<double>(divisor), 'f', decimals);
    }
    return currency + QLatin1Char(' ') + number;
}

// Collects "event:" and "data:" lines and gives back an event only on the empty line that ends it.
// Lines with another prefix, such as comments, are ignored.
std::optional<OnlineOrderStreamEvent> OnlineOrderEventParser::feed(const QString& line) {
    if (line.isEmpty()) {
        std::optional<OnlineOrderStreamEvent> out;
        if (!data_.isEmpty()) {
            QString error;
            const auto decoded = decodeJsonValue(data_.toUtf8(), &error);
            // The buffer and the event name are reset before the throw below, so bad data costs
            // one event and the next starts from a clean state.
            data_.clear();
            hasData_ = false;
            const QString name = event_;
            event_ = QStringLiteral("message");
            if (!decoded) throw JsonReadError(QStringLiteral("order event"), QStringLiteral("data"), QStringLiteral("JSON"));
            // Valid JSON that is not an object still makes an event, with its type but without
            // order id or status.
            const QJsonObject map = decoded->isObject() ? decoded->toObject() : QJsonObject{};
            OnlineOrderStreamEvent e;
            e.eventType = name;
            if (map.contains(QStringLiteral("orderId"))) e.orderId = json::textOf(map.value(QStringLiteral("orderId")));
            if (map.contains(QStringLiteral("status"))) e.status = json::textOf(map.value(QStringLiteral("status")));
            out = e;
        }
        // Also reached when no data came: a lone "event:" line followed by an empty line gives no
        // event, and its name must not carry over to the next.
        data_.clear();
        hasData_ = false;
        event_ = QStringLiteral("message");
        return out;
    }
    if (line.startsWith(QStringLiteral("event:"))) {
        event_ = line.mid(6).trimmed();
    } else if (line.startsWith(QStringLiteral("data:"))) {
        // Several data lines of one event are joined with line breaks, so JSON spread over lines
        // is parsed as one text.
        if (!data_.isEmpty()) data_ += QLatin1Char('\n');
        QString rest = line.mid(5);
        qsizetype i = 0;
        while (i < rest.size() && rest.at(i).isSpace()) ++i;
        rest = rest.mid(i);
        if (!rest.isEmpty()) data_ += rest;
    }
    return std::nullopt;
}

// Returns the lines completed by this chunk, possibly none. Bytes after the last line end wait in
// pending_ for the next call.
QStringList Utf8LineSplitter::push(const QByteArray& bytes) {
    QStringList lines;
    // Decoding waits for the complete line, so a character whose bytes are split between two
    // chunks is whole again. Line end bytes cannot occur inside a multi-byte UTF-8 character,
    // which makes cutting the raw bytes correct.
    auto emitLine = [&](const QByteArray& raw) {
        auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(raw);
        if (decoder.hasError()) throw JsonReadError(QStringLiteral("order event stream"), QStringLiteral("bytes"), QStringLiteral("UTF-8"));
        lines << text;
    };
    for (const char c : bytes) {
        if (c == '\n') {
            // The line was already given out at "\r". The flag outlives the call, so "a\r" and
            // then "\nb\n" give "a" and "b" with no empty line between, which the event parser
            // would take as the end of an event.
            if (lastWasCr_) {
                lastWasCr_ = false;  // the second half of "\r\n"
                continue;
            }
            emitLine(pending_);
            pending_.clear();
        } else if (c == '\r') {
            emitLine(pending_);
            pending_.clear();
            lastWasCr_ = true;
            // Skips the reset at the end of the loop, which would clear the flag just set.
            continue;
        } else {
            pending_.append(c);
        }
        lastWasCr_ = false;
    }
    return lines;
}

}  // namespace kelvora::app
