#pragma once

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

#include "core/records/order_model.h"
#include "core/records/product_model.h"
#include "core/formats/xlsx_writer.h"

class QWidget;

namespace kelvora::app {

class AppCacheService;
class POSServerService;
namespace platform {
class FileDialogs;
}

// The currency the exports write their money in: each amount in minor units is written as its
// display amount (÷ the multiplier) with the currency's money format.
struct ExportMoney {
    qint64 multiplier = 100;
    QString currency = QStringLiteral("AED");

    XlsxMoney cell(double minorUnits) const;
    QByteArray format() const;
};

// The spreadsheet exports of the Export module: products, categories and sales, each a workbook
// with exactly one sheet named after it ("Products", "Categories", "Sales"), saved where the user
// chooses. Each answers none when the workbook was written, "Cancelled by user" when the save
// dialog was closed, else the message for staff.
class ExportLogic {
  public:
    ExportLogic(POSServerService& server, platform::FileDialogs& fileDialogs, QWidget* dialogParent = nullptr,
                std::optional<qint64> licenseNumber = std::nullopt, ExportMoney money = {})
        : server_(server), fileDialogs_(fileDialogs), dialogParent_(dialogParent), license_(licenseNumber),
          money_(std::move(money)) {}

    QCoro::Task<std::optional<QString>> exportProducts();
    QCoro::Task<std::optional<QString>> exportCategories();
    QCoro::Task<std::optional<QString>> exportSales();

    // The rows of each sheet, title row first (also what the tests read back).
    static QList<XlsxRow> productRows(const QList<POSProduct>& products, const QList<POSCategory>& categories,
                                      const ExportMoney& money = {});
    static QList<XlsxRow> categoryRows(const QList<POSCategory>& categories);
    // Sorted newest first by the order's date. The server's orders name their customer by id:
    // `customerNames` maps those ids to names.
    static QList<XlsxRow> salesRows(QList<OrderModel> orders, const QHash<QString, QString>& customerNames = {},
                                    const ExportMoney& money = {});
    // The "Stock" cell: a whole number, as a number or as text; 0 for anything else (5.0, 12.5, "x").
    static qint64 stockCell(const QJsonValue& stock);

  private:
    QCoro::Task<std::optional<QString>> saveExcel(QByteArray workbook, QString proposedName);

    POSServerService& server_;
    platform::FileDialogs& fileDialogs_;
    QWidget* dialogParent_;
    std::optional<qint64> license_;
    ExportMoney money_;
};

}  // namespace kelvora::app
