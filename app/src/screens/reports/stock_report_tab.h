#pragma once

#include <QAbstractTableModel>
#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/product_report_records.h"
#include "screens/reports/report_numbers.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;
class QToolButton;
class QVBoxLayout;

namespace kelvora::app {

class Box;
class ResponsiveGrid;

// The stock worklist's rows: seven columns, each cell a main line and an optional second line.
class StockReportModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // Roles beyond the display text: the second line, the text colour, a badge flag, bold.
    enum Role { SubTextRole = Qt::UserRole + 1, BadgeRole, BoldRole };

    StockReportModel(const Box* configs, QObject* parent = nullptr);
    void setReport(const StockReport* report, QList<int> rows);
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 7; }
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const Box* configs_;
    const StockReport* report_ = nullptr;
    QList<int> rows_;
};

// The "Stock" tab of the reports screen: the sales window and cover drop-downs and Refresh, the
// summary tiles, then the worklist with its filter chips and search. Filter and search work on
// the loaded items; only the drop-downs, Refresh and Retry load again, and only the latest load
// is ever shown.
class StockReportTab : public QWidget {
    Q_OBJECT
public:
    using Loader = std::function<QCoro::Task<StockReport>(int days, int coverDays)>;

    StockReportTab(Loader loader, const Box* configs, QWidget* parent = nullptr);

    void setSalesWindow(int days);  // as picking it in the drop-down
    void setCover(int days);
    void setFilter(reports::StockFilter filter);
    void setSearch(const QString& text);
    void reload();

    bool isLoading() const;
    QString failureText() const;   // "" unless the latest load failed
    QStringList tileValues() const;
    QString emptyText() const;     // "" while rows are shown
    StockReportModel* model() const { return model_; }
    QTableView* table() const { return table_; }
    QComboBox* salesWindowBox() const { return window_; }
    QLineEdit* searchField() const { return search_; }
    QList<QPushButton*> filterChips() const { return chips_; }
    // Loads whose answers came in (shown or not), for tests.
    int settledLoads() const { return settled_; }

signals:
    void loadSettled();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> load();
    void showReport();
    void refreshRows();
    void fitColumns();

    Loader loader_;
    const Box* configs_;
    int salesWindow_ = 30, cover_ = 14;
    reports::StockFilter filter_ = reports::StockFilter::reorder;
    int ticket_ = 0, settled_ = 0;
    bool loading_ = false;
    std::optional<StockReport> report_;
    QString failure_;

    QComboBox* window_;
    QComboBox* coverBox_;
    QStackedWidget* states_;
    QWidget* failedPage_ = nullptr;
    QLabel* failureLabel_;
    QWidget* tilesHolder_;
    QVBoxLayout* tilesLayout_;
    ResponsiveGrid* tiles_ = nullptr;
    QList<QPushButton*> chips_;
    QLineEdit* search_;
    QStackedWidget* tableOrEmpty_;
    QTableView* table_;
    QLabel* empty_;
    StockReportModel* model_;
};

}  // namespace kelvora::app
