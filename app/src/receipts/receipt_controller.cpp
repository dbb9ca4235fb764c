#include "receipts/receipt_controller.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>

#include "core/box.h"
#include "core/exact_decimal.h"
#include "core/online_order_checkout_details.h"
#include "core/order_calculation.h"
#include "receipts/print_image_cache.h"
#include "services/invoice_configs.h"
#include "services/main_db.h"
#include "services/receipt_configs.h"
#include "services/tax_configs.h"
#include "utils/number_format.h"
#include "utils/price.h"

namespace kelvora::app {

namespace blocks = receipt_blocks;

// Everything one receipt reads of the settings, read once.
struct ReceiptController::Settings {
    PaperSize paper = PaperSize::Mm72;
    qint64 multiplier = 100;
    QString currency;
    QString taxLabel;
    double defaultTaxRate = 0;
    bool inclusiveTax = true;
    QString taxNumberLabel;
    QString taxNumber;
    QString storeName, address1, address2, phone, email;
    QString logoName;               // as stored
    std::optional<QString> logoPath;  // the cached file, when there is one
    qint64 logoModified = 0;          // its file time (ms) and size, so a new file is seen
    qint64 logoSize = 0;
    std::optional<qint64> licenseNumber;
    bool printBarcode = false;
    bool secondaryOn = false;
    QString language;
    bool showPaymentMethod = false;
    std::optional<QString> footer;
    QString webAddress;

    QHash<QString, QString> words() const { return secondaryOn ? blocks::languageValues(language) : QHash<QString, QString>{}; }
};

namespace {

const QLocale kLocale(QLocale::English, QLocale::UnitedStates);

QString display(double amount, qint64 multiplier) { return toDisplayPrice(amount, multiplier); }

QString withCurrency(double amount, const BillCalculation& t) { return display(amount, t.multiplier) + QLatin1Char(' ') + t.currency; }

}  // namespace

ReceiptController::ReceiptController(Box& configs, const Box& main, DownloadService downloads, Options options)
    : configs_(configs), main_(main), downloads_(std::move(downloads)), options_(std::move(options)) {
    if (!options_.clock) options_.clock = [] { return QDateTime::currentDateTime(); };
    if (!options_.receiptWebAddress) options_.receiptWebAddress = qEnvironmentVariable("KELVORA_RECEIPT_WEB_ADDRESS");
    if (!options_.cache) options_.cache = &PrintImageCache::instance();
}

ReceiptController::ReceiptController(Box& configs, const Box& main, DownloadService downloads)
    : ReceiptController(configs, main, std::move(downloads), Options{}) {}

ReceiptController::Settings ReceiptController::readSettings() const {
    const MainDB db(configs_);
    const TaxConfigs tax(configs_, main_);
    const InvoiceConfigs invoice(configs_, main_);
    Settings s;
    s.paper = ReceiptConfigs::getPaperSize(main_);
    s.multiplier = db.priceMultiplier();
    s.currency = db.currency();
    s.taxLabel = tax.taxLabel();
    s.defaultTaxRate = tax.defaultTaxRate();
    s.inclusiveTax = tax.isInclusive();
    s.taxNumberLabel = tax.taxNumberLabel();
    s.taxNumber = tax.businessTaxNumber();
    s.storeName = db.storeName().value_or(QString());
    s.address1 = db.storeAddress().value_or(QString());
    s.address2 = db.address2().value_or(QString());
    s.phone = db.storePhone().value_or(QString());
    s.email = db.storeEmail().value_or(QString());
    s.logoName = db.storeLogo().value_or(QString());
    s.logoPath = downloads_.getDownloadedFile(db.storeLogo());
    if (s.logoPath) {
        const QFileInfo info(*s.logoPath);
        s.logoModified = info.lastModified().toMSecsSinceEpoch();
        s.logoSize = info.size();
    }
    s.licenseNumber = db.licenseNumber();
    s.printBarcode = db.printBarcode();
    s.secondaryOn = db.showSecondaryLangInReceipt();
    s.language = db.systemSecondaryLanguage();
    s.showPaymentMethod = invoice.showPaymentMethod();
    s.footer = invoice.invoiceFooterText();
    s.webAddress = options_.receiptWebAddress.value_or(QString());
    return s;
}

QString ReceiptController::orderTypeHeading(OrderType type) {
    switch (type) {
        case OrderType::DineIn: return QStringLiteral("DINE-IN");
        case OrderType::Takeaway: return QStringLiteral("TAKE WAY");
        case OrderType::Delivery: return QStringLiteral("DELIVERY");
    }
    return QStringLiteral("DINE-IN");
}

std::optional<QString> ReceiptController::buildBarcodeValue(const QString& invoiceNumber) {
    static const QRegularExpression kCode39(QStringLiteral("^[0-9A-Z $%*+\\-./]+$"));
    const QString value = invoiceNumber.trimmed().toUpper();
    if (value.isEmpty() || !kCode39.match(value).hasMatch()) return std::nullopt;
    return value;
}

QList<TaxBreakdownLine> ReceiptController::breakdownFromItems(const QList<OrderItemModel>& items, bool inclusiveTax) {
    QList<TaxBreakdownLine> lines;
    for (const AggregatedTaxRow& row : aggregateOrderTaxLines(items, inclusiveTax))
        lines << TaxBreakdownLine{row.taxName, row.rate, row.amount};
    return lines;
}

QList<blocks::TotalsEntry> ReceiptController::billCalculationEntries(const BillCalculation& t) {
    QList<blocks::TotalsEntry> entries;
    entries << blocks::TotalsEntry{QStringLiteral("Total (Ex. ") + t.taxLabel + QLatin1Char(')'), QStringLiteral("subTotal"),
                                   withCurrency(t.subtotal, t)};
    if (!t.breakdown.isEmpty()) {
        for (const TaxBreakdownLine& row : t.breakdown) {
            if (!(row.amount > 0)) continue;
            entries << blocks::TotalsEntry{taxRowLabel(row.taxName, row.rate), QStringLiteral("tax"),
                                           withCurrency(row.amount, t)};
        }
    } else if (t.taxTotal > 0) {
        entries << blocks::TotalsEntry{t.taxLabel + QStringLiteral(" Amount (") + t.rateText + QStringLiteral("%)"),
                                       QStringLiteral("tax"), withCurrency(t.taxTotal, t)};
    }
    if (t.discount > 0) {
        entries << blocks::TotalsEntry{QStringLiteral("Discount"), QStringLiteral("discount"),
                                       QLatin1Char('-') + withCurrency(t.discount, t)};
    }
    if (t.rounding != 0) {
        const QString sign = t.rounding > 0 ? QStringLiteral("+") : QStringLiteral("-");
        entries << blocks::TotalsEntry{QStringLiteral("Rounding"), QString(), sign + withCurrency(std::abs(t.rounding), t)};
    }
    entries << blocks::TotalsEntry{QStringLiteral("Net Total"), QStringLiteral("netTotal"), withCurrency(t.netTotal, t), true};
    return entries;
}

// ---- picture blocks ----

QByteArray ReceiptController::encodePicture(const QImage& picture) const {
    EscPosEncoder encoder = ReceiptConfigs::getGenerator(main_);
    // Drawn at 600 pixels; printed at exactly the paper's printable width.
    const QImage fitted = picture.scaledToWidth(encoder.printableDots(), Qt::SmoothTransformation);
    return encoder.image(fitted);
}

QByteArray ReceiptController::cachedBlock(const QString& prefix, const QByteArray& inputs,
                                          const std::function<QImage()>& draw) {
    const QString key = prefix + QString::fromLatin1(QCryptographicHash::hash(inputs, QCryptographicHash::Sha256).toHex());
    if (const std::optional<QByteArray> hit = options_.cache->get(key)) return *hit;
    ++drawn_;
    const QByteArray bytes = encodePicture(draw());
    options_.cache->set(key, bytes);
    return bytes;
}

namespace {

// Everything a block is drawn from, in one text.
QByteArray keyOf(const QJsonArray& values) { return QJsonDocument(values).toJson(QJsonDocument::Compact); }

int paperDots(PaperSize paper) { return EscPosEncoder::printableDotsOf(paper); }

}  // namespace

QImage ReceiptController::drawShopDetail(const Settings& s) const {
    blocks::StoreHeader header;
    if (s.logoPath) header.logo = QImage(*s.logoPath);
    header.name = s.storeName;
    header.address1 = s.address1;
    header.address2 = s.address2;
    header.phone = s.phone;
    header.email = s.email;
    return blocks::draw(header);
}

QImage ReceiptController::drawTaxDetails(const Settings& s) const {
    blocks::TaxHeader header;
    header.numberLine = s.taxNumberLabel + QStringLiteral(" : ") + s.taxNumber;
    header.secondaryInvoice = s.words().value(QStringLiteral("taxInvoice"));
    return blocks::draw(header);
}

QImage ReceiptController::drawRowTitle(const Settings& s) const { return blocks::draw(blocks::ColumnTitles{s.words()}); }

QImage ReceiptController::drawTotals(const Settings& s, const BillCalculation& totals) const {
    return blocks::draw(blocks::Totals{billCalculationEntries(totals), s.words()});
}

QByteArray ReceiptController::shopDetailImageBytes(const Settings& s) {
    const QByteArray inputs = keyOf({paperDots(s.paper), s.storeName, s.address1, s.address2, s.phone, s.email, s.logoName,
                                     s.logoPath.value_or(QString()), double(s.logoModified), double(s.logoSize), s.secondaryOn,
                                     s.language});
    return cachedBlock(QStringLiteral("shop_detail_"), inputs, [&] { return drawShopDetail(s); });
}

QByteArray ReceiptController::taxDetailsImageBytes(const Settings& s) {
    const QByteArray inputs = keyOf({paperDots(s.paper), s.taxNumberLabel, s.taxNumber, s.secondaryOn, s.language});
    return cachedBlock(QStringLiteral("tax_invoice_"), inputs, [&] { return drawTaxDetails(s); });
}

QByteArray ReceiptController::rowTitleArabic(const Settings& s) {
    const QByteArray inputs = keyOf({paperDots(s.paper), s.secondaryOn, s.language});
    return cachedBlock(QStringLiteral("receipt_row_title_"), inputs, [&] { return drawRowTitle(s); });
}

QByteArray ReceiptController::billCalculationImage(const Settings& s, const BillCalculation& totals) {
    ++drawn_;
    return encodePicture(drawTotals(s, totals));
}

QByteArray ReceiptController::shopDetailImageBytes() { return shopDetailImageBytes(readSettings()); }
QByteArray ReceiptController::taxDetailsImageBytes() { return taxDetailsImageBytes(readSettings()); }
QByteArray ReceiptController::rowTitleArabic() { return rowTitleArabic(readSettings()); }
QByteArray ReceiptController::billCalculationImage(const BillCalculation& totals) {
    return billCalculationImage(readSettings(), totals);
}

QImage ReceiptController::shopDetailPicture() { return drawShopDetail(readSettings()); }
QImage ReceiptController::taxDetailsPicture() { return drawTaxDetails(readSettings()); }
QImage ReceiptController::rowTitlePicture() { return drawRowTitle(readSettings()); }
QImage ReceiptController::billCalculationPicture(const BillCalculation& totals) { return drawTotals(readSettings(), totals); }

void ReceiptController::cachePrintItems() {
    const Settings s = readSettings();
    shopDetailImageBytes(s);
    taxDetailsImageBytes(s);
    rowTitleArabic(s);
}

// ---- text parts ----

QByteArray ReceiptController::singleRowItem(EscPosEncoder& encoder, const OrderItemModel& item, qint64 multiplier) {
    // The columns of the item titles above (6, 2, 2, 2 units): a quantity such as 1.33 keeps
    // to one line.
    QByteArray out = encoder.row({
        RowColumn{item.name, 6},
        RowColumn{display(item.price + item.unitTax, multiplier), 2},
        RowColumn{formatNumberToFixed(item.quantity), 2},
        RowColumn{display(item.total(), multiplier), 2, TextAlign::Right},
    });
    for (auto it = item.kotOptions.constBegin(); it != item.kotOptions.constEnd(); ++it) {
        const QString name = item.kotOptionNames.value(it.key(), it.key());
        const QString line = it.value() > 0
                                 ? QStringLiteral("  (") + name + QStringLiteral(" +") + display(it.value(), multiplier) + QLatin1Char(')')
                                 : QStringLiteral("  (") + name + QLatin1Char(')');
        out += encoder.text(line);
    }
    return out;
}

QByteArray ReceiptController::deliveryAddressBytes(EscPosEncoder& encoder, const std::optional<QString>& notes, OrderType type) {
    if (type != OrderType::Delivery) return {};
    const std::optional<OnlineOrderCheckoutDetails> details = OnlineOrderCheckoutDetails::parse(notes);
    if (!details) return {};
    const QString address = details->deliveryAddress.trimmed();
    if (address.isEmpty()) return {};
    QByteArray out = encoder.emptyLines(1);
    out += encoder.text(QStringLiteral("Delivery address"), TextStyle{TextAlign::Left, true});
    for (const QString& piece : address.split(QStringLiteral(" \u00B7 "))) {
        const QString line = piece.trimmed();
        if (!line.isEmpty()) out += encoder.text(line);
    }
    return out;
}

QByteArray ReceiptController::generateReceiptBytes(const ReceiptInput& in) {
    const Settings s = readSettings();
    EscPosEncoder encoder = ReceiptConfigs::getGenerator(main_);
    const auto block = [&](const QByteArray& bytes) {
        encoder.assumeAlign(TextAlign::Center);  // a picture leaves the printer centred
        return bytes;
    };
    const QDateTime now = options_.clock();

    QByteArray out;
    out += block(shopDetailImageBytes(s));
    out += block(taxDetailsImageBytes(s));
    out += encoder.emptyLines(1);
    out += encoder.centerText(orderTypeHeading(in.orderType), true, true);
    out += encoder.emptyLines(1);
    out += encoder.row({
        RowColumn{QStringLiteral("Date: ") + kLocale.toString(now, QStringLiteral("dd-MM-yyyy")), 6},
        RowColumn{QStringLiteral("Time: ") + kLocale.toString(now, QStringLiteral("hh:mm AP")), 6, TextAlign::Right},
    });
    const QString posId = s.licenseNumber ? QStringLiteral("P00") + QString::number(*s.licenseNumber) : QStringLiteral("N/A");
    out += encoder.row({
        RowColumn{QStringLiteral("INV#: ") + in.invoiceNumber, 6},
        RowColumn{QStringLiteral("POS ID: ") + posId, 6, TextAlign::Right},
    });
    if (in.customerName && !in.customerName->isEmpty()) out += encoder.text(QStringLiteral("Customer: ") + *in.customerName);
    out += deliveryAddressBytes(encoder, in.notes, in.orderType);
    out += encoder.hr();
    out += block(rowTitleArabic(s));
    out += encoder.hr();
    for (const OrderItemModel& item : in.items) out += singleRowItem(encoder, item, s.multiplier);
    out += encoder.hr();

    BillCalculation totals;
    totals.breakdown = breakdownFromItems(in.items, s.inclusiveTax);
    totals.currency = s.currency;
    totals.rateText = ExactDecimal::fromShortestDouble(s.defaultTaxRate).value_or(ExactDecimal()).toFixed(2);
    totals.taxLabel = s.taxLabel;
    totals.discount = in.discount;
    totals.rounding = in.rounding;
    totals.subtotal = in.subtotal;
    totals.netTotal = in.netTotal;
    totals.taxTotal = in.taxTotal;
    totals.multiplier = s.multiplier;
    out += block(billCalculationImage(s, totals));
    out += encoder.hr();
    out += encoder.emptyLines(1);
    out += encoder.text(QStringLiteral("Cashier: ") + in.cashierName);
    if (in.orderType == OrderType::Delivery && in.deliveryPersonName && !in.deliveryPersonName->isEmpty()) {
        out += encoder.text(QStringLiteral("Delivery By: ") + *in.deliveryPersonName);
    }
    if (s.showPaymentMethod && in.paymentMethod && !in.paymentMethod->isEmpty()) {
        out += encoder.text(QStringLiteral("Payment Method: ") + *in.paymentMethod);
    }
    out += encoder.emptyLines(2);
    if (s.printBarcode) {
        if (const std::optional<QString> value = buildBarcodeValue(in.invoiceNumber)) {
            try {
                out += encoder.barcode39(*value);
            } catch (const EncoderError&) {
                // Longer than a CODE39 command can carry: the receipt goes without a barcode.
            }
        }
    }
    if (s.footer && !s.footer->isEmpty()) out += encoder.centerText(*s.footer);
    if (!s.webAddress.isEmpty()) out += encoder.centerText(s.webAddress);
    out += encoder.feed(3);
    if (in.openDrawer) out += encoder.drawerPulse();
    out += encoder.cut();
    return out;
}

}  // namespace kelvora::app
