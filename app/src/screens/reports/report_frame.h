#pragma once

// The pieces the report tabs share: the range bar over the dashboard controller, the titled
// panel, a grid whose column count follows its width, and the loading and failure states.

#include <QCoroTask>
#include <QFrame>
#include <QList>
#include <QWidget>
#include <functional>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;
class QGridLayout;

namespace kelvora::app {

class SalesDashboardController;

// Six preset chips, the range text and Refresh, in one wrapping row. "Custom" opens the date
// range dialog (1 January 2020 to today); a cancelled dialog changes nothing.
class ReportRangeBar : public QWidget {
    Q_OBJECT
public:
    explicit ReportRangeBar(SalesDashboardController& controller, QWidget* parent = nullptr);

    QList<QPushButton*> chips() const { return chips_; }
    QString rangeLabelText() const;
    QToolButton* refreshButton() const { return refresh_; }
    void sync();  // shows the controller's preset and range

private:
    QCoro::Task<void> chooseCustom();

    SalesDashboardController& controller_;
    QList<QPushButton*> chips_;
    QLabel* rangeLabel_;
    QToolButton* refresh_;
};

// A white card with a light border and rounded corners: a bold title, an optional grey
// subtitle, then the body.
class ReportPanel : public QFrame {
    Q_OBJECT
public:
    ReportPanel(const QString& title, const QString& subtitle, QWidget* body, QWidget* parent = nullptr);
    QString title() const;
    QString subtitle() const;  // "" when there is none

private:
    QLabel* title_;
    QLabel* subtitle_;
};

// Children laid out in equal columns, `spacing` apart; the column count comes from the width.
class ResponsiveGrid : public QWidget {
    Q_OBJECT
public:
    ResponsiveGrid(std::function<int(int width)> columnsFor, int spacing, QWidget* parent = nullptr);
    void addCell(QWidget* cell);
    int columns() const { return columns_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void relayout(int columns);

    std::function<int(int)> columnsFor_;
    QGridLayout* grid_;
    QList<QWidget*> cells_;
    int columns_ = 0;
};

namespace report_states {
// A centred progress indicator.
QWidget* loading(QWidget* parent = nullptr);
// The failure's message, centred, above a "Retry" button.
QWidget* failed(const QString& message, std::function<void()> retry, QWidget* parent = nullptr);
// Centred grey text ("No sales in this period").
QLabel* emptyText(const QString& text, QWidget* parent = nullptr);
}  // namespace report_states

}  // namespace kelvora::app
