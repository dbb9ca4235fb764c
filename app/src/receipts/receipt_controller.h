#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "core/formats/escpos_encoder.h"
#include "core/records/order_model.h"
#include "core/records/table_records.h"
#include "receipts/receipt_blocks.h"
#include "services/download_service.h"

class QImage;

namespace kelvora::app {

class Box;
class PrintImageCache;

// One sale as the customer receipt prints it. Money values are minor units of the store
// currency.
struct ReceiptInput {
    QString cashierName;  // "N/A" when the order names no known user
    std::optional<QString> customerName;
    std::optional<QString> deliveryPersonName;
    QList<OrderItemModel> items;
    bool openDrawer = false;  // the stored "open drawer after print" option; only a cash sale opens it
    double subtotal = 0;
    double netTotal = 0;
    double taxTotal = 0;
    std::optional<QString> notes;  // online-order notes carry the delivery address
    OrderType orderType = OrderType::DineIn;
    QString invoiceNumber;  // the order's label
    double discount = 0;
    std::optional<QString> paymentMethod;
    double rounding = 0;
    // The cash the customer handed over and the change given back; none when no cash was taken.
    std::optional<double> cashTendered;
    double change = 0;
    // What each method paid ("Cash", "Wallet", ...), in the order the payments were made; the
    // receipt lists them when more than one method paid.
    QList<std::pair<QString, double>> paidByMethod;
};

// One tax row of the totals block.
struct TaxBreakdownLine {
    QString taxName;
    double rate = 0;    // percent
    double amount = 0;  // minor units

    bool operator==(const TaxBreakdownLine&) const = default;
};

// What the totals block is made of.
struct BillCalculation {
    QList<TaxBreakdownLine> breakdown;
    QString currency = QStringLiteral("AED");
    QString rateText;  // the default tax rate with two decimals ("5.00")
    QString taxLabel = QStringLiteral("VAT");
    double discount = 0;
    double rounding = 0;
    double subtotal = 0;
    double netTotal = 0;
    double taxTotal = 0;
    qint64 multiplier = 100;
};

// Builds the ESC/POS bytes of the customer receipt: printer text for the order details and four
// picture blocks (store header, tax header, item column titles, totals) that carry the store's
// typeface and the optional secondary-language words. The three blocks that depend only on the
// settings are kept in the print image cache under a hash of everything they are drawn from;
// the totals block is drawn for every receipt. Settings are read from the boxes on every call.
class ReceiptController {
public:
    struct Options {
        // The receipt's date and time. Default: the local clock.
        std::function<QDateTime()> clock;
        // The deployment's receipt web address, printed last; none when empty. Default: the
        // KELVORA_RECEIPT_WEB_ADDRESS environment variable.
        std::optional<QString> receiptWebAddress;
        // Default: the run's cache (PrintImageCache::instance()).
        PrintImageCache* cache = nullptr;
    };

    ReceiptController(Box& configs, const Box& main, DownloadService downloads, Options options);
    ReceiptController(Box& configs, const Box& main, DownloadService downloads);

    // The whole receipt. Drawing or encoding failures propagate (nothing is sent then).
    QByteArray generateReceiptBytes(const ReceiptInput& input);

    // The cached blocks, drawn when the cache lacks their current form.
    QByteArray shopDetailImageBytes();
    QByteArray taxDetailsImageBytes();
    QByteArray rowTitleArabic();
    // The totals block, never cached.
    QByteArray billCalculationImage(const BillCalculation& totals);

    // Draws the three cached blocks ahead of the first sale.
    void cachePrintItems();

    // The pictures of the blocks as drawn (600 pixels wide), before scaling to the paper.
    QImage shopDetailPicture();
    QImage taxDetailsPicture();
    QImage rowTitlePicture();
    QImage billCalculationPicture(const BillCalculation& totals);

    // How many blocks were drawn so far (cache misses and totals blocks).
    int drawnBlocks() const { return drawn_; }

    // The totals block's entries, in order.
    static QList<receipt_blocks::TotalsEntry> billCalculationEntries(const BillCalculation& totals);
    // The order lines' aggregated tax rows; empty when the lines carry none.
    static QList<TaxBreakdownLine> breakdownFromItems(const QList<OrderItemModel>& items, bool inclusiveTax);
    // Trimmed and upper-cased; none when empty or when CODE39 cannot carry it.
    static std::optional<QString> buildBarcodeValue(const QString& invoiceNumber);
    // "DINE-IN", "TAKE WAY", "DELIVERY" at an eatery; at other shops no heading for a sale in the
    // shop, "PICKUP" and "DELIVERY".
    static QString orderTypeHeading(OrderType type, bool eatery = true);
    // The invoice number as printed: the configured invoice prefix before the order's label,
    // unless the label already starts with it.
    static QString invoiceText(const QString& prefix, const QString& label);
    // The cash taken by the order's completed payments (the amount where no tender was
    // recorded) and the change given back, and what each method paid, from the server's record
    // of the order.
    static void takeCashPayments(ReceiptInput& in, const OrderModel& order);
    // A line as the receipt names it: the product and its variant ("Iced Tea Large"); the name
    // alone for the default variant or one the name already ends with.
    static QString lineName(const OrderItemModel& item);
    // The cashier printed: the staff member's name, else the name the server's order record
    // carries for whoever opened it, else "N/A".
    static QString cashierName(const std::optional<QString>& staffName, const OrderModel& order);

    static QByteArray singleRowItem(EscPosEncoder& encoder, const OrderItemModel& item, qint64 multiplier,
                                    bool inclusiveTax);
    static QByteArray deliveryAddressBytes(EscPosEncoder& encoder, const std::optional<QString>& notes, OrderType type);

private:
    struct Settings;
    Settings readSettings() const;

    QByteArray cachedBlock(const QString& prefix, const QByteArray& inputs, const std::function<QImage()>& draw);
    QByteArray encodePicture(const QImage& picture) const;
    QImage drawShopDetail(const Settings& s) const;
    QImage drawTaxDetails(const Settings& s) const;
    QImage drawRowTitle(const Settings& s) const;
    QImage drawTotals(const Settings& s, const BillCalculation& totals) const;
    QByteArray shopDetailImageBytes(const Settings& s);
    QByteArray taxDetailsImageBytes(const Settings& s);
    QByteArray rowTitleArabic(const Settings& s);
    QByteArray billCalculationImage(const Settings& s, const BillCalculation& totals);

    Box& configs_;
    const Box& main_;
    DownloadService downloads_;
    Options options_;
    int drawn_ = 0;
};

}  // namespace kelvora::app
