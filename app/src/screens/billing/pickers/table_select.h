#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/table_records.h"
#include "core/async/task_scope.h"

class QAbstractButton;
class QGridLayout;
class QHBoxLayout;
class QStackedLayout;

namespace kelvora::app {

class ModalSheet;
class TableDB;
class TableOrderDB;

// The table picker: section chips, then the shown section's tables in a grid of 4 with how busy
// each one is, and "Clear Selection". It reads the tables and the held orders again when it
// opens (nothing else may have loaded them yet), showing what is known meanwhile. It closes its sheet with "table" (the chosen one is
// chosenTable()), with "clear", or with "" from the close button.
class TableSelect : public QWidget {
    Q_OBJECT
public:
    TableSelect(TableDB& tables, TableOrderDB& orders, QWidget* parent = nullptr);

    void setSheet(ModalSheet* sheet) { sheet_ = sheet; }
    const std::optional<RestaurantTable>& chosenTable() const { return chosen_; }
    QString shownSection() const { return shownSection_; }
    void showSection(const QString& sectionId);

    // For tests and review: the section chips, the cells by table id, their label and colour.
    QList<QAbstractButton*> sectionChips() const { return chips_; }
    QAbstractButton* cell(const QString& tableId) const;
    QString cellLabel(const QString& tableId) const;
    QColor cellColor(const QString& tableId) const;
    QAbstractButton* closeButton() const { return close_; }
    QAbstractButton* clearButton() const { return clear_; }
    QString message() const { return message_; }
    bool isLoading() const { return loading_; }

    // How many kept orders of the table are active.
    static int activeOrderCount(const QList<TableOrder>& orders, const QString& tableId);
    // Orange when reserved; else red with active orders or when occupied; else green.
    static QColor cellColorFor(const RestaurantTable& table, int activeOrders);
    // The status name in capitals with no active orders, else "1 ORDER" / "n ORDERS".
    static QString cellLabelFor(const RestaurantTable& table, int activeOrders);

private:
    void rebuildSections();
    void rebuildTables();
    void finish(const QString& result);
    QCoro::Task<void> load();

    TableDB& tables_;
    TableOrderDB& orders_;
    ModalSheet* sheet_ = nullptr;
    QString shownSection_;
    std::optional<RestaurantTable> chosen_;
    QHBoxLayout* chipRow_;
    QWidget* area_;
    QList<QAbstractButton*> chips_;
    QList<std::pair<QString, QAbstractButton*>> cells_;
    QAbstractButton* close_;
    QAbstractButton* clear_;
    QString message_;
    bool loading_ = false;
    TaskScope scope_;  // last: its work ends first
};

// Opens the table picker. A chosen table reaches the callback; "Clear Selection" gives none; the
// close button, the barrier and Escape do not call it.
ModalSheet* selectTable(QWidget* from, TableDB& tables, TableOrderDB& orders,
                        std::function<void(std::optional<RestaurantTable>)> callback);

}  // namespace kelvora::app
