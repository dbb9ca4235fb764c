#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>
#include <optional>

#include "core/records/purchase_model.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace kelvora::app {

class Box;

namespace purchase_texts {
QString countLine(qsizetype shown);     // "1 stock purchase", "0 stock purchases"
QString date(const QDateTime& createdAt);  // the local date, "01 Mar 2026"
QString status(PurchaseStatus status);     // "Pending", "Received", "Cancelled"
}  // namespace purchase_texts

// The month's purchases as a table filtered by status: chips, the month button, a header, one row
// per purchase (edit for all, Receive for pending ones) or one message, and the count below.
// The table is at least 1000 px × the font scale wide and scrolls sideways in a narrower box; its
// actions column is 180 px × the font scale, never less than 180.
class PurchasesTab : public QWidget {
    Q_OBJECT
  public:
    PurchasesTab(const Box& configs, double fontScale, QWidget* parent = nullptr);

    void show(const QList<Purchase>& purchases, bool loading, const std::optional<QString>& error);
    void setMonthText(const QString& text);
    void setFilter(std::optional<PurchaseStatus> filter);
    std::optional<PurchaseStatus> filter() const { return filter_; }

    // A row waiting for its receive: its buttons are off and a second receive is refused.
    void setBusy(const QString& id, bool busy);
    bool isBusy(const QString& id) const { return busy_.contains(id); }

    QList<Purchase> shownPurchases() const;  // the rows drawn, in order
    QString messageText() const;             // empty while rows or the spinner show
    QString countText() const;               // empty while hidden
    bool isSpinning() const;
    int tableMinimumWidth() const;
    int actionsWidth() const { return actionsWidth_; }
    QPushButton* chip(int index) const { return chips_.value(index); }  // All, Pending, Received, Cancelled
    QPushButton* monthButton() const { return month_; }
    QPushButton* receiveButton(const QString& id) const;
    QToolButton* editButton(const QString& id) const;

  signals:
    void retryRequested();
    void monthRequested();
    void editRequested(const Purchase& purchase);
    void receiveRequested(const QString& id);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void rebuild();
    void clearBody();
    void placeBar();
    QWidget* rowOf(const Purchase& p);
    void message(const QIcon& icon, const QString& text, bool retry);

    const Box& configs_;
    double scale_;
    int actionsWidth_;
    QList<Purchase> purchases_;
    bool loading_ = true;
    std::optional<QString> error_;
    std::optional<PurchaseStatus> filter_;
    QSet<QString> busy_;
    QList<QPushButton*> chips_;
    QWidget* chipRow_;
    QPushButton* month_;
    QWidget* bar_;
    QWidget* table_;
    QScrollArea* sideways_;
    QVBoxLayout* body_;
    QLabel* message_ = nullptr;
    QLabel* count_;
    bool wideBar_ = true;
};

}  // namespace kelvora::app
