/*
 * Builds the printer bytes of a whole receipt and the picture blocks in it. generateReceiptBytes
 * reads the settings once, then appends text from one encoder and pictures from cachedBlock or
 * billCalculationImage in the order they are printed. The shop, tax and title blocks are cached
 * under a hash of their inputs, so cachePrintItems can draw them ahead, while the totals are drawn
 * for each receipt. The encoder follows the printer's alignment, so its calls have to run in the
 * order in which their bytes are appended. takeCashPayments fills the payment fields that the
 * receipt prints.
 */
#include "receipts/receipt_controller.h"

#include <QCryptographicHash>
#include <algorithm>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>

#include "core/storage/box.h"
#include "core/formats/exact_decimal.h"
#include "core/formats/json_reader.h"
#include "core/records/online_order_checkout_details.h"
#include "core/records/order_calculation.h"
#include "receipts/print_image_cache.h"
#include "services/invoice_configs.h"
#include "services/main_db.h"
#include "services/receipt_configs.h"
#include "services/tax_configs.h"
#include "utils/business_terms.h"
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
    QString invoicePrefix;
    bool eatery = true;

    // Empty when secondary words are switched off or the language has none; the blocks then leave
    // those words out.
    QHash<QString, QString> words() const { return secondaryOn ? blocks::languageValues(language) : QHash<QString, QString>{}; }
};

namespace {

// Fixed to US English so that digits and AM/PM do not change with the machine's language.
const QLocale kLocale(QLocale::English, QLocale::UnitedStates);

QString display(double amount, qint64 multiplier) { return toDisplayPrice(amount, multiplier); }

QString withCurrency(double amount, const BillCalculation& t) { return display(amount, t.multiplier) + QLatin1Char(' ') + t.currency; }

}  // namespace

ReceiptController::ReceiptController(Box& configs, const Box& main, DownloadService downloads, Options options)
    : configs_(configs), main_(main), downloads_(std::move(downloads)), options_(std::move(options)) {
    // Fills what the caller left unset. The clock and the cache must not stay empty, because
    // generateReceiptBytes calls the one and cachedBlock follows the other without a check. Only
    // an unset web address is read from the environment; one that is set stays as given.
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
    s.invoicePrefix = json::textOf(configs_.value(QStringLiteral("invoice_prefix"))).trimmed();
    s.eatery = isEatery(configs_);
    return s;
}

// An empty result means no heading, and generateReceiptBytes then skips the blank line under it as
// well. That is the case for dine-in orders of a business that is not an eatery.
QString ReceiptController::orderTypeHeading(OrderType type, bool eatery) {
    switch (type) {
        case OrderType::DineIn: return eatery ? QStringLiteral("DINE-IN") : QString();
        case OrderType::Takeaway: return eatery ? QStringLiteral("TAKE WAY") : QStringLiteral("PICKUP");
        case OrderType::Delivery: return QStringLiteral("DELIVERY");
    }
    return QString();
}

QString ReceiptController::invoiceText(const QString& prefix, const QString& label) {
    // A label that already carries the prefix is left alone: "A-" with "17" gives "A-17", and so
    // does "A-" with "A-17".
    if (prefix.isEmpty() || label.startsWith(prefix)) return label;
    return prefix + label;
}

// Sums the order's payments into `in`, replacing what was there: an amount for each method, in the
// order the methods first appear, and the cash tendered with its change. Other methods do not
// reach the cash sums, so an order without cash ends with cashTendered unset, and the receipt then
// has no tendered or change rows and no drawer pulse.
void ReceiptController::takeCashPayments(ReceiptInput& in, const OrderModel& order) {
    double tendered = 0;
    double change = 0;
    bool cash = false;
    in.paidByMethod.clear();
    for (const OrderPaymentInfo& p : order.payments) {
        if (p.kind != QLatin1String("payment")) continue;
        const QString status = p.status.toLower();
        // A payment without a status counts as completed; one with any other status is left out of
        // the method amounts and the cash sums alike.
        if (!status.isEmpty() && status != QLatin1String("completed")) continue;
        const QString method = paymentMethodLabel(p.paymentMethod);
        // Matched by label, so payments of 30 and 20 by one method become a single entry of 50,
        // which generateReceiptBytes does not treat as a part payment.
        auto paid = std::find_if(in.paidByMethod.begin(), in.paidByMethod.end(),
                                 [&](const std::pair<QString, double>& m) { return m.first == method; });
        if (paid == in.paidByMethod.end()) {
            in.paidByMethod.append({method, p.amount});
        } else {
            paid->second += p.amount;
        }
        if (p.paymentMethod != PaymentMethod::Cash) continue;
        cash = true;
        // A tender below the amount, for example one left at 0, counts as the amount. With no
        // change recorded, an amount of 80 and a tender of 100 give 100 and change 20; a tender of
        // 0 gives 80 and change 0.
        tendered += std::max(p.tenderAmount, p.amount);
        // The change handed back: as recorded, else what was tendered above the amount.
        change += p.changeAmount > 0 ? p.changeAmount : std::max(0.0, p.tenderAmount - p.amount);
    }
    if (!cash || !(tendered > 0)) {
        in.cashTendered.reset();
        in.change = 0;
        return;
    }
    in.cashTendered = tendered;
    in.change = change;
}

QString ReceiptController::lineName(const OrderItemModel& item) {
    const QString name = item.name.trimmed();
    const QString variant = item.variantName.value_or(QString()).trimmed();
    // The variant is added only when it says something new: "Tea" and "Large" give "Tea Large",
    // while "Tea large" with "Large" stays as it is, since case is ignored.
    if (variant.isEmpty() || variant == QLatin1String("Default") || name.endsWith(variant, Qt::CaseInsensitive)) return name;
    return name + QLatin1Char(' ') + variant;
}

QString ReceiptController::cashierName(const std::optional<QString>& staffName, const OrderModel& order) {
    // A name made of blanks counts as missing. The fallback runs from the given staff name to the
    // user who opened the order, then to "N/A".
    if (staffName && !staffName->trimmed().isEmpty()) return staffName->trimmed();
    if (order.openedByUser && !order.openedByUser->name.trimmed().isEmpty()) return order.openedByUser->name.trimmed();
    return QStringLiteral("N/A");
}

std::optional<QString> ReceiptController::buildBarcodeValue(const QString& invoiceNumber) {
    // Lower-case letters are not in this set, hence the upper-casing below: "inv-7" becomes
    // "INV-7" and passes. "INV_7" fails on its underscore and gives no value, which leaves the
    // receipt without a barcode.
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
    // The order of the entries is the order of the printed rows. Each word key has to match one in
    // languageValues, as a key it lacks yields no secondary word.
    entries << blocks::TotalsEntry{QStringLiteral("Total (Ex. ") + t.taxLabel + QLatin1Char(')'), QStringLiteral("subTotal"),
                                   withCurrency(t.subtotal, t)};
    // With a breakdown there is one row for each positive tax amount and taxTotal is not printed.
    // The single row with taxTotal and rateText is used only when the breakdown is empty.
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
    // The sign is written separately and the amount passed as absolute, so that rounding up shows
    // its plus and rounding down does not get two minus signs.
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

// `draw` runs only on a miss. If drawing or encoding throws, nothing is stored and the next call
// tries again. The prefix keeps blocks with equal inputs apart. Whatever a block is drawn from has
// to be part of `inputs`, or a changed setting would go on printing the old picture.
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
    // A file that cannot be read as an image gives a null QImage, and the block is then drawn
    // without a logo.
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
    // JSON quotes each text, so "ab", "c" and "a", "bc" give different keys. The paper's dots
    // belong in the key because the stored bytes are already scaled to that width. The file time
    // passes through double, which is exact for whole numbers up to 2^53, far beyond present times
    // in milliseconds.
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

// Not cached: the amounts differ from receipt to receipt, and each entry would stay in the cache
// for the whole run.
QByteArray ReceiptController::billCalculationImage(const Settings& s, const BillCalculation& totals) {
    ++drawn_;
    return encodePicture(drawTotals(s, totals));
}

// These overloads read the settings afresh on each call; generateReceiptBytes and cachePrintItems
// pass one Settings to several blocks instead.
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
    // The returned bytes are dropped, as the calls matter for the entries they leave in the cache.
    // An exception in one block leaves the later ones undrawn.
    shopDetailImageBytes(s);
    taxDetailsImageBytes(s);
    rowTitleArabic(s);
}

// ---- text parts ----

QByteArray ReceiptController::singleRowItem(EscPosEncoder& encoder, const OrderItemModel& item, qint64 multiplier,
                                            bool inclusiveTax) {
    // The columns of the item titles above (6, 2, 2, 2 units): a quantity such as 1.33 keeps
    // to one line. Figures never split: when one does not fit its column, the name takes a
    // line of its own and the figures share the next one.
    const QString price = display(item.price + item.unitTax, multiplier);
    const QString quantity = formatNumberToFixed(item.quantity);
    // The amount charged for the line, the tax of its add-ons included: the lines add up to the totals.
    const QString total = display(chargedLineAmount(item, inclusiveTax), multiplier);
    const QString name = lineName(item);
    const QList<RowColumn> oneRow = {
        RowColumn{name, 6},
        RowColumn{price, 2, TextAlign::Left, false, false, 1, 1, true},
        RowColumn{quantity, 2, TextAlign::Left, false, false, 1, 1, true},
        RowColumn{total, 2, TextAlign::Right, false, false, 1, 1, true},
    };
    QByteArray out;
    if (encoder.fits(oneRow)) {
        out = encoder.row(oneRow);
    } else {
        // The name may use all 12 units here, and the figures get 4 each, twice their room in the
        // single row.
        out = encoder.row({RowColumn{name, 12}});
        out += encoder.row({
            RowColumn{price, 4, TextAlign::Left, false, false, 1, 1, true},
            RowColumn{quantity, 4, TextAlign::Center, false, false, 1, 1, true},
            RowColumn{total, 4, TextAlign::Right, false, false, 1, 1, true},
        });
    }
    // Each option is printed on a line of its own, with its key standing in for a missing name.
    // One with an amount above 0 reads "  (name +amount)", any other just "  (name)".
    for (auto it = item.kotOptions.constBegin(); it != item.kotOptions.constEnd(); ++it) {
        const QString name = item.kotOptionNames.value(it.key(), it.key());
        const QString line = it.value() > 0
                                 ? QStringLiteral("  (") + name + QStringLiteral(" +") + display(it.value(), multiplier) + QLatin1Char(')')
                                 : QStringLiteral("  (") + name + QLatin1Char(')');
        out += encoder.text(line);
    }
    return out;
}

// Gives no bytes unless the order is a delivery whose notes parse and hold an address, so the
// caller can append the result without a check.
QByteArray ReceiptController::deliveryAddressBytes(EscPosEncoder& encoder, const std::optional<QString>& notes, OrderType type) {
    if (type != OrderType::Delivery) return {};
    const std::optional<OnlineOrderCheckoutDetails> details = OnlineOrderCheckoutDetails::parse(notes);
    if (!details) return {};
    const QString address = details->deliveryAddress.trimmed();
    if (address.isEmpty()) return {};
    QByteArray out = encoder.emptyLines(1);
    out += encoder.text(QStringLiteral("Delivery address"), PrintStyle{TextAlign::Left, true});
    for (const QString& piece : address.split(QStringLiteral(" \u00B7 "))) {
        const QString line = piece.trimmed();
        if (!line.isEmpty()) out += encoder.text(line);
    }
    return out;
}

QByteArray ReceiptController::generateReceiptBytes(const ReceiptInput& in) {
    const Settings s = readSettings();
    EscPosEncoder encoder = ReceiptConfigs::getGenerator(main_);
    // The bytes of a picture come from another encoder, so this one has to be told which alignment
    // they leave behind before it encodes the next text.
    const auto block = [&](const QByteArray& bytes) {
        encoder.assumeAlign(TextAlign::Center);  // a picture leaves the printer centred
        return bytes;
    };
    // Read once, so that the date and the time belong to the same moment even around midnight.
    const QDateTime now = options_.clock();

    const QString invoice = invoiceText(s.invoicePrefix, in.invoiceNumber);
    const auto pair = [](const QString& left, const QString& right) {
        return QList<RowColumn>{RowColumn{left, 6, TextAlign::Left, false, false, 1, 1, true},
                                RowColumn{right, 6, TextAlign::Right, false, false, 1, 1, true}};
    };
    const auto amountRow = [&](const QString& label, double amount) {
        return encoder.row({RowColumn{label, 6},
                            RowColumn{display(amount, s.multiplier) + QLatin1Char(' ') + s.currency, 6, TextAlign::Right,
                                      false, false, 1, 1, true}});
    };

    QByteArray out = encoder.init();
    out += block(shopDetailImageBytes(s));
    out += block(taxDetailsImageBytes(s));
    out += encoder.emptyLines(1);
    const QString heading = orderTypeHeading(in.orderType, s.eatery);
    if (!heading.isEmpty()) {
        out += encoder.centerText(heading, true, true);
        out += encoder.emptyLines(1);
    }
    // With AP in the format, hh counts in 12 hours: 15:05 prints as "03:05 PM".
    out += encoder.row(pair(QStringLiteral("Date: ") + kLocale.toString(now, QStringLiteral("dd-MM-yyyy")),
                            QStringLiteral("Time: ") + kLocale.toString(now, QStringLiteral("hh:mm AP"))));
    // The zeros are fixed text, not padding: 7 gives "P007" and 12 gives "P0012".
    const QString posId = s.licenseNumber ? QStringLiteral("P00") + QString::number(*s.licenseNumber) : QStringLiteral("N/A");
    out += encoder.row(pair(QStringLiteral("INV#: ") + invoice, QStringLiteral("POS ID: ") + posId));
    if (in.customerName && !in.customerName->isEmpty()) out += encoder.text(QStringLiteral("Customer: ") + *in.customerName);
    out += deliveryAddressBytes(encoder, in.notes, in.orderType);
    out += encoder.hr();
    out += block(rowTitleArabic(s));
    out += encoder.hr();
    for (const OrderItemModel& item : in.items) out += singleRowItem(encoder, item, s.multiplier, s.inclusiveTax);
    out += encoder.hr();

    BillCalculation totals;
    totals.breakdown = breakdownFromItems(in.items, s.inclusiveTax);
    totals.currency = s.currency;
    // Two decimals, so a rate of 15 reads "15.00"; a rate that cannot be converted reads as zero.
    // The text is printed only when the breakdown is empty.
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
    // A part payment: how much each method paid.
    if (in.paidByMethod.size() > 1) {
        // takeCashPayments merges payments by method, so more than one entry means different
        // methods; a single method adds no rows.
        for (const auto& [method, amount] : in.paidByMethod) out += amountRow(QStringLiteral("Paid by ") + method, amount);
    }
    if (in.cashTendered) {
        out += amountRow(QStringLiteral("Cash Tendered"), *in.cashTendered);
        out += amountRow(QStringLiteral("Change"), std::max(0.0, in.change));
    }
    out += encoder.emptyLines(2);
    if (s.printBarcode) {
        if (const std::optional<QString> value = buildBarcodeValue(invoice)) {
            try {
                out += encoder.barcode39(*value);
            } catch (const EncoderError&) {
                // Longer than a CODE39 command can carry: the receipt goes without a barcode.
            }
        }
    }
    if (s.footer && !s.footer->isEmpty()) out += encoder.centerText(*s.footer);
    if (!s.webAddress.isEmpty()) out += encoder.centerText(s.webAddress);
    // The feed brings the last printed lines clear of the cutter, so it has to come before cut().
    out += encoder.feed(3);
    // Needs both the caller's request and cash in the payment: a receipt paid by card alone sends
    // no pulse even with openDrawer set.
    if (in.openDrawer && in.cashTendered) out += encoder.drawerPulse();
    out += encoder.cut();
    return out;
}

}  // namespace kelvora::app
