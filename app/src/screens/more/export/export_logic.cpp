/*
 * Builds one-sheet Excel workbooks of products, categories and sales from what the server clients
 * return, and saves them where the user chooses. An export coroutine fetches its lists, stops with
 * a message when there is nothing to export, has the matching row builder turn the records into a
 * header row plus one row per record, and hands the finished bytes to saveExcel. An empty optional
 * means the file was written; a string is the text to show, be it a failure, an empty list or a
 * cancelled dialog. Amounts pass through ExportMoney, so cell values and the number format follow
 * the same multiplier.
 */
#include "screens/more/export/export_logic.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMetaType>
#include <QSaveFile>
#include <QVariant>
#include <algorithm>

#include "core/formats/json_reader.h"
#include "core/errors/user_facing_error.h"
#include "platform/file_dialogs.h"
#include "services/pos_categories.h"
#include "services/pos_customers.h"
#include "services/pos_orders.h"
#include "services/pos_products.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

// Local time down to the minute, so two exports of one kind within the same minute propose the
// same file name.
QString dateStr() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmm")); }

// Catching by reference keeps the exception's real type, which the cast needs to find a
// UserFacingError. Other exceptions give their what() text read as UTF-8, the encoding
// toStdString() produces in saveExcel.
QString failureText(const std::exception& e) {
    if (const auto* own = dynamic_cast<const UserFacingError*>(&e)) return own->message();
    return QString::fromUtf8(e.what());
}

QString paymentMethodName(PaymentMethod m) {
    switch (m) {
        case PaymentMethod::Cash: return QStringLiteral("cash");
        case PaymentMethod::Card: return QStringLiteral("card");
        case PaymentMethod::Credit: return QStringLiteral("credit");
        case PaymentMethod::Online: return QStringLiteral("online");
        case PaymentMethod::Other: return QStringLiteral("other");
    }
    // Reached only by a value outside the enumerators above. With no default case, the compiler
    // can warn when a new payment method is left out.
    return QStringLiteral("other");
}

QString deliveryTypeName(DeliveryType t) {
    switch (t) {
        case DeliveryType::Delivery: return QStringLiteral("delivery");
        case DeliveryType::Pickup: return QStringLiteral("pickup");
        case DeliveryType::InShop: return QStringLiteral("inShop");
    }
    return QStringLiteral("inShop");
}

// A missing key and a JSON null both give an empty cell.
QString metadataText(const QJsonObject& metadata, const char* key) {
    const QJsonValue v = metadata.value(QLatin1String(key));
    return v.isNull() || v.isUndefined() ? QString() : json::textOf(v);
}

}  // namespace

XlsxMoney ExportMoney::cell(double minorUnits) const {
    // The amount as the screens show it, read back as the number the cell holds.
    return XlsxMoney{displayAmount(minorUnits, multiplier).toDouble()};
}

QByteArray ExportMoney::format() const { return xlsxMoneyFormat(displayDecimals(multiplier), currency); }

qint64 ExportLogic::stockCell(const QJsonValue& stock) {
    // Stock stored as text is parsed; text that is no integer counts as 0.
    if (stock.isString()) return json::parseInteger(stock.toString()).value_or(0);
    if (stock.isDouble()) {
        // A number written with a fraction or an exponent is no whole number, even 5.0.
        const QVariant held = stock.toVariant();
        // isDouble() is true for every JSON number, so the variant's type tells whole and
        // fractional ones apart: 7 gives 7, while 7.5 gives 0 and is not cut to 7.
        if (held.typeId() == QMetaType::Double) return 0;
        return held.toLongLong();
    }
    // Missing, null, boolean and nested values end here.
    return 0;
}

QList<XlsxRow> ExportLogic::productRows(const QList<POSProduct>& products, const QList<POSCategory>& categories,
                                        const ExportMoney& money) {
    // Category names by id. Categories without an id are skipped, and for a repeated id the last
    // name wins.
    QHash<QString, QString> names;
    for (const POSCategory& c : categories) {
        if (c.id) names.insert(*c.id, c.name);
    }
    QList<XlsxRow> rows;
    // Cells are matched to headings by position only, so a column added or moved here must change
    // in the row below too.
    rows.append({QStringLiteral("Name"), QStringLiteral("Barcode"), QStringLiteral("Price"), QStringLiteral("Cost Price"),
                 QStringLiteral("Category ID"), QStringLiteral("Category Name"), QStringLiteral("Stock"),
                 QStringLiteral("Unit"), QStringLiteral("Image URL")});
    for (const POSProduct& p : products) {
        POSProductVariant chosen = p.defaultVariant().value_or(POSProductVariant{});
        // A product without a default variant still gets a row, named "Default" internally, with
        // zero prices and an empty unit.
        if (!p.defaultVariant()) {
            chosen.name = QStringLiteral("Default");
            chosen.sellingPrice = 0;
            chosen.costPrice = 0;
            chosen.unit.reset();
        }
        const QString categoryId = p.categoryId.value_or(QString());
        // A price missing from the variant is written as 0. A category id that is absent from the
        // list gives "Unknown" while the id itself stays in its column.
        rows.append({p.name, metadataText(p.metadata, "barcode"), money.cell(chosen.sellingPrice.value_or(0)),
                     money.cell(chosen.costPrice.value_or(0)), categoryId, names.value(categoryId, QStringLiteral("Unknown")),
                     static_cast<double>(stockCell(p.metadata.value(QStringLiteral("stock")))),
                     chosen.unit.value_or(QString()), metadataText(p.metadata, "image_url")});
    }
    return rows;
}

QList<XlsxRow> ExportLogic::categoryRows(const QList<POSCategory>& categories) {
    QList<XlsxRow> rows;
    rows.append({QStringLiteral("Name"), QStringLiteral("Description"), QStringLiteral("Display Order"),
                 QStringLiteral("Active")});
    for (const POSCategory& c : categories) {
        rows.append({c.name, c.description.value_or(QString()), static_cast<double>(c.displayOrder),
                     c.isActive ? QStringLiteral("Yes") : QStringLiteral("No")});
    }
    return rows;
}

QList<XlsxRow> ExportLogic::salesRows(QList<OrderModel> orders, const QHash<QString, QString>& customerNames,
                                      const ExportMoney& money) {
    // Newest first; orders with equal times keep the sequence they arrived in. The list is taken
    // by value, so sorting leaves the caller's list as it was.
    std::stable_sort(orders.begin(), orders.end(),
                     [](const OrderModel& a, const OrderModel& b) { return a.createdAt > b.createdAt; });
    QList<XlsxRow> rows;
    rows.append({QStringLiteral("Bill No"), QStringLiteral("Date"), QStringLiteral("Customer"), QStringLiteral("Total"),
                 QStringLiteral("Discount"), QStringLiteral("Payment Method"), QStringLiteral("Delivery Type"),
                 QStringLiteral("Finalized")});
    for (const OrderModel& o : orders) {
        // The order's own name comes first, then the customer list, then "Walk-in". Names are
        // trimmed, so an order whose name is only spaces and whose id maps to "Sara" shows "Sara".
        QString customer = o.customerName.value_or(QString()).trimmed();
        if (customer.isEmpty() && o.customerId) customer = customerNames.value(*o.customerId).trimmed();
        rows.append({o.orderLabel(), o.createdAt.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                     customer.isEmpty() ? QStringLiteral("Walk-in") : customer, money.cell(o.grandTotal()),
                     money.cell(o.totalDiscount()),
                     paymentMethodName(o.paymentMethod), deliveryTypeName(o.deliveryType),
                     o.isFinalized ? QStringLiteral("Yes") : QStringLiteral("No")});
    }
    return rows;
}

QCoro::Task<std::optional<QString>> ExportLogic::exportProducts() {
    const QString prefix = QStringLiteral("Error exporting products: ");
    try {
        PosProducts productsClient(server_, nullptr, license_);
        const QList<POSProduct> products = co_await productsClient.getAllProducts();
        PosCategories categoriesClient(server_, nullptr, license_);
        // An exception here fails the whole export; no sheet is written with the category names
        // missing.
        const QList<POSCategory> categories = co_await categoriesClient.getAllCategories();
        if (products.isEmpty()) co_return QStringLiteral("No products to export");
        QByteArray book = buildOneSheetWorkbook(QStringLiteral("Products"), productRows(products, categories, money_), money_.format());
        // Awaiting inside the try lets a write error from saveExcel get the prefix too, whereas
        // its cancel message passes through unchanged.
        co_return co_await saveExcel(std::move(book), QStringLiteral("products_") + dateStr() + QStringLiteral(".xlsx"));
    } catch (const std::exception& e) {
        co_return prefix + failureText(e);
    }
}

QCoro::Task<std::optional<QString>> ExportLogic::exportCategories() {
    const QString prefix = QStringLiteral("Error exporting categories: ");
    try {
        PosCategories categoriesClient(server_, nullptr, license_);
        const QList<POSCategory> categories = co_await categoriesClient.getAllCategories();
        if (categories.isEmpty()) co_return QStringLiteral("No categories to export");
        // No money format is passed, as these rows hold no amounts.
        QByteArray book = buildOneSheetWorkbook(QStringLiteral("Categories"), categoryRows(categories));
        co_return co_await saveExcel(std::move(book), QStringLiteral("categories_") + dateStr() + QStringLiteral(".xlsx"));
    } catch (const std::exception& e) {
        co_return prefix + failureText(e);
    }
}

QCoro::Task<std::optional<QString>> ExportLogic::exportSales() {
    const QString prefix = QStringLiteral("Error exporting sales: ");
    try {
        PosOrders ordersClient(server_);
        // An unreachable server is an error here, not a history without sales.
        const QList<OrderModel> orders = co_await ordersClient.getAllOrders(OrderListUse::Figures);
        if (orders.isEmpty()) co_return QStringLiteral("No sales to export");
        // The orders carry their customer's id only: the names come from the customer list.
        QHash<QString, QString> customerNames;
        // True when no order needs a lookup: it has no customer id, or it already has a non-blank
        // name. One order with an id and a blank name is enough to fetch the customer list.
        const bool named = std::all_of(orders.begin(), orders.end(), [](const OrderModel& o) {
            return !o.customerId || o.customerId->isEmpty() || (o.customerName && !o.customerName->trimmed().isEmpty());
        });
        if (!named) {
            PosCustomers customersClient(server_, nullptr, license_);
            const QList<POSCustomer> customers = co_await customersClient.getAllCustomers();
            for (const POSCustomer& c : customers) {
                if (c.id) customerNames.insert(*c.id, c.fullName);
            }
        }
        QByteArray book = buildOneSheetWorkbook(QStringLiteral("Sales"), salesRows(orders, customerNames, money_), money_.format());
        co_return co_await saveExcel(std::move(book), QStringLiteral("sales_") + dateStr() + QStringLiteral(".xlsx"));
    } catch (const std::exception& e) {
        co_return prefix + failureText(e);
    }
}

// Both parameters are taken by value so that the coroutine owns them while the dialog is open.
// Write failures are thrown for the calling export to turn into text.
QCoro::Task<std::optional<QString>> ExportLogic::saveExcel(QByteArray workbook, QString proposedName) {
    platform::FileDialogRequest request;
    request.title = QStringLiteral("Save Excel File");
    request.suggestedName = proposedName;
    request.nameFilters = {QStringLiteral("Excel (*.xlsx)")};
    const std::optional<QString> chosen = co_await fileDialogs_.saveFile(dialogParent_, request);
    if (!chosen) co_return QStringLiteral("Cancelled by user");
    QString path = *chosen;
    if (!path.endsWith(QLatin1String(".xlsx"))) path += QLatin1String(".xlsx");
    const QFileInfo info(path);
    // mkpath() also succeeds when the folder already exists.
    if (!QDir().mkpath(info.absolutePath()))
        throw XlsxWriteError("cannot create the folder " + info.absolutePath().toStdString());
    // QSaveFile writes to a temporary file and replaces the target only on commit(), so a failed
    // write leaves an existing file intact.
    QSaveFile file(path);
    // The steps stop at the first failure, and a short write counts as one, so commit() runs only
    // after every byte was accepted.
    if (!file.open(QIODevice::WriteOnly) || file.write(workbook) != workbook.size() || !file.commit())
        throw XlsxWriteError(file.errorString().toStdString());
    co_return std::nullopt;
}

}  // namespace kelvora::app
