/*
 * Turns an order into one ticket per kitchen printer and sends the tickets one after the other.
 * The cached catalogue leads from each order line to its product, category and printer name, and
 * the lines are grouped under that name. Each name is then looked up in the saved printers, its
 * ticket is built as ESC/POS bytes and the bytes are sent. Printers that cannot be used and
 * tickets that fail are collected in the result, which can phrase them as warnings. The service
 * may be destroyed while it waits, so its members are used again only after a check that it still
 * exists.
 */
#include "services/kitchen_print_service.h"

#include <QHash>
#include <QLocale>
#include <algorithm>

#include "core/storage/app_cache_service.h"
#include "core/storage/box.h"
#include "core/formats/json_reader.h"
#include "services/print_configs.h"
#include "services/printer_service.h"
#include "services/receipt_configs.h"
#include "utils/number_format.h"

namespace kelvora::app {

namespace {

// A saved entry is off when its "isEnabled" says false (a bool or its text).
bool switchedOff(const QJsonObject& entry) {
    // The flag may be a real bool or a text; a text is trimmed and lower-cased first, so " False "
    // also switches the printer off.
    const QJsonValue flag = entry.value(QLatin1String("isEnabled"));
    if (flag.isBool()) return !flag.toBool();
    return json::textOf(flag).trimmed().toLower() == QLatin1String("false");
}

// Prefers the message meant for the user; other exceptions have only what(), which is read as
// UTF-8.
QString errorText(const std::exception& e) {
    if (const auto* shown = dynamic_cast<const UserFacingError*>(&e)) return shown->message();
    return QString::fromUtf8(e.what());
}

}  // namespace

std::optional<QString> KitchenPrintResult::missingWarning() const {
    if (missingPrinters.isEmpty()) return std::nullopt;
    return QStringLiteral("Kitchen printers missing: ") + missingPrinters.join(QStringLiteral(", "));
}

std::optional<QString> KitchenPrintResult::failureWarning() const {
    if (failures.isEmpty()) return std::nullopt;
    return QStringLiteral("Kitchen print failed: ") + failures.join(QStringLiteral(", "));
}

KitchenPrintService::KitchenPrintService(AppCacheService& catalogue, const Box& main, PrinterHub& printers,
                                         std::function<QDateTime()> clock)
    : catalogue_(catalogue), main_(main), printers_(printers), clock_(std::move(clock)) {}

QString KitchenPrintService::orderTypeLabel(OrderType type) {
    // There is no default label, so a compiler can warn when a new order type lacks its case; the
    // return below serves a value outside the enum.
    switch (type) {
        case OrderType::DineIn: return QStringLiteral("Dine In");
        case OrderType::Takeaway: return QStringLiteral("Takeaway");
        case OrderType::Delivery: return QStringLiteral("Delivery");
    }
    return QStringLiteral("Dine In");
}

QCoro::Task<KitchenPrintResult> KitchenPrintService::printKitchenTickets(KitchenOrder order) {
    // Taken before the first wait, while the service surely exists. After each wait it is tested
    // before a member is touched; leaving at the catalogue stage gives an empty result, with
    // neither missing printers nor failures.
    const OwnerAlive self = scope_.watch();
    const QList<POSCategory> categories = co_await catalogue_.getCategories();
    if (!self) co_return KitchenPrintResult{};
    const QList<POSProduct> products = co_await catalogue_.getProducts();
    if (!self) co_return KitchenPrintResult{};
    QHash<QString, POSCategory> categoryById;
    for (const POSCategory& c : categories) {
        // The first category with a given id wins, and those without an id are left out.
        if (c.id && !c.id->isEmpty() && !categoryById.contains(*c.id)) categoryById.insert(*c.id, c);
    }
    QHash<QString, QString> categoryOfProduct;
    for (const POSProduct& p : products) {
        // A product without a category is stored with an empty id. The category table never holds
        // that id, so such a line drops out at the category lookup below.
        if (p.id && !p.id->isEmpty() && !categoryOfProduct.contains(*p.id)) categoryOfProduct.insert(*p.id, p.categoryId.value_or(QString()));
    }

    // A QHash has no dependable order, so this list keeps the order in which printers first
    // appear. Lines for Grill, Bar, Grill give the list Grill, Bar, with two lines under Grill.
    QStringList printerOrder;
    QHash<QString, QList<KitchenTicketLine>> linesByPrinter;
    for (const OrderItemModel& item : order.items) {
        // Skips zero and negative quantities; the negated form would also skip a NaN.
        if (!(item.quantity > 0)) continue;
        const auto product = categoryOfProduct.constFind(item.productId);
        if (product == categoryOfProduct.constEnd()) continue;
        const auto category = categoryById.constFind(*product);
        if (category == categoryById.constEnd()) continue;
        const QString printer = category->printer.value_or(QString()).trimmed();
        // A category that names no printer sends nothing to the kitchen and is not reported as
        // missing.
        if (printer.isEmpty()) continue;
        // Must come before the append below, because operator[] creates the entry and the printer
        // would then never be listed.
        if (!linesByPrinter.contains(printer)) printerOrder << printer;
        const QString categoryName = category->name.isEmpty() ? QStringLiteral("Uncategorized") : category->name;
        linesByPrinter[printer] << KitchenTicketLine{item, categoryName};
    }

    KitchenPrintResult result;
    for (const QString& name : printerOrder) {
        const std::optional<QJsonObject> entry = PrintConfigs::getPrinterDetails(main_, name);
        // A printer that is not saved, one switched off and one that gives no device all end as an
        // empty device and are reported alike.
        const std::optional<PrinterDevice> device =
            entry && !switchedOff(*entry) ? PrintConfigs::printerDeviceFromMap(main_, entry) : std::nullopt;
        if (!device) {
            result.missingPrinters << name;
            continue;
        }
        // One printer's failure does not keep the others' tickets from the kitchen.
        try {
            const QByteArray bytes = buildKitchenTicketBytes(order, linesByPrinter.value(name), name);
            PrinterService service(printers_);
            co_await service.printUSB(bytes, *device);
        } catch (const std::exception& e) {
            // Uses only locals, since the service may already be gone when the send fails.
            result.failures << name + QStringLiteral(": ") + errorText(e);
        }
        // The next round needs the service's members, so a destroyed service ends the run with the
        // outcomes gathered so far.
        if (!self) co_return result;
    }
    co_return result;
}

QByteArray KitchenPrintService::buildKitchenTicketBytes(const KitchenOrder& order, const QList<KitchenTicketLine>& lines,
                                                        const QString& printerName) const {
    QStringList categories;
    for (const KitchenTicketLine& line : lines) {
        if (!categories.contains(line.category)) categories << line.category;
    }
    // Only the summary line in the ticket's head is sorted; the lines below keep the order's own
    // sequence.
    std::sort(categories.begin(), categories.end());

    EscPosEncoder encoder = ReceiptConfigs::getGenerator(main_);
    const PrintStyle bold{TextAlign::Left, true};
    QByteArray out = encoder.init();
    out += encoder.centerText(order.isUpdate ? QStringLiteral("KITCHEN UPDATE") : QStringLiteral("KITCHEN TICKET"), true, false, 2, 2);
    out += encoder.centerText(printerName, true);
    out += encoder.emptyLines(1);
    out += encoder.text(QStringLiteral("Order: ") + order.orderLabel, bold);
    out += encoder.text(QStringLiteral("Type: ") + orderTypeLabel(order.orderType));
    if (order.table && !order.table->tableNumber.isEmpty()) out += encoder.text(QStringLiteral("Table: ") + order.table->tableNumber);
    const QString customer = order.customerName.value_or(QString()).trimmed();
    if (!customer.isEmpty()) out += encoder.text(QStringLiteral("Customer: ") + customer);
    // A fixed locale keeps the digits and the AM/PM mark the same whatever the system language is.
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    out += encoder.text(QStringLiteral("Time: ") + locale.toString(clock_(), QStringLiteral("dd-MM-yyyy hh:mm AP")));
    if (!categories.isEmpty()) out += encoder.text(QStringLiteral("Categories: ") + categories.join(QStringLiteral(", ")));
    const QString notes = order.notes.value_or(QString()).trimmed();
    if (!notes.isEmpty()) out += encoder.text(QStringLiteral("Notes: ") + notes, bold);
    out += encoder.hr();

    // With a single category the summary line already says it, so headings are printed only from
    // two up.
    const bool headings = categories.size() > 1;
    std::optional<QString> previous;
    for (const KitchenTicketLine& line : lines) {
        // The previous category starts empty, so the first line gets a heading. Lines are not
        // regrouped: Drinks, Mains, Drinks prints three headings.
        if (headings && line.category != previous) out += encoder.text(line.category, PrintStyle{TextAlign::Left, true, true});
        previous = line.category;
        out += encoder.text(formatNumberToFixed(line.item.quantity) + QStringLiteral(" x ") + line.item.name, bold);
        const QString variant = line.item.variantName.value_or(QString()).trimmed();
        if (!variant.isEmpty()) out += encoder.text(QStringLiteral("  Variant: ") + variant);
        for (const QString& addon : line.item.kotOptionNames) out += encoder.text(QStringLiteral("  + ") + addon);
        out += encoder.emptyLines(1);
    }
    // The feed moves the last printed lines past the cutter before the cut.
    out += encoder.feed(3);
    out += encoder.cut();
    return out;
}

}  // namespace kelvora::app
