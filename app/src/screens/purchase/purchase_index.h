#pragma once

#include <QCoroTask>
#include <QDate>
#include <QList>
#include <QMap>
#include <QWidget>
#include <optional>

#include "core/records/purchase_model.h"
#include "screens/purchase/purchase_deps.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace kelvora::app {

class Currency;
class PurchasesTab;
class Spinner;

// The stock purchases of one calendar month: four figures (count, pending, spent, pending
// amount), the refresh and "New Stock Purchase" buttons, and the month's table filtered by status
// with a month picker (January 2020 to this month). Every load refreshes the store from the
// server; only the newest load reaches the screen. New purchases and edits open the purchase
// editor in the side panel; a pending purchase is received with one press.
class PurchaseIndex : public QWidget {
    Q_OBJECT
  public:
    explicit PurchaseIndex(PurchaseDeps deps, QWidget* parent = nullptr);

    QCoro::Task<void> loadPurchases();
    QCoro::Task<void> newPurchase();
    QCoro::Task<void> editPurchase(Purchase purchase);
    QCoro::Task<void> receive(QString id);
    // The month picker, January 2020 to this month; a pick shows that month.
    void chooseMonth();
    // Shows the month of `date` (from its first day) and loads it when it changed.
    void setMonth(QDate date);

    QDate month() const { return month_; }
    bool isLoading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }
    const QList<Purchase>& purchases() const { return purchases_; }
    qint64 figure(const QString& key) const { return figures_.value(key, 0); }
    QString figureText(int card) const;  // the value a card shows, as text
    PurchasesTab* table() const { return table_; }
    QToolButton* refreshButton() const { return refresh_; }
    QPushButton* newButton() const { return new_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    QWidget* buildOverview();
    void placeCards();
    void arrange();
    void render();

    PurchaseDeps deps_;
    double scale_;
    QDate month_;
    QList<Purchase> purchases_;
    QMap<QString, qint64> figures_;
    bool loading_ = true;
    std::optional<QString> error_;
    int requests_ = 0;

    QWidget* overview_ = nullptr;
    QGridLayout* cardGrid_ = nullptr;
    QList<QWidget*> cards_;
    QList<QLabel*> counts_;      // "Stock Purchases", "Pending"
    QList<Currency*> amounts_;   // "Spent", "Pending amount"
    QWidget* actions_ = nullptr;
    QToolButton* refresh_ = nullptr;
    Spinner* refreshSpinner_ = nullptr;
    QPushButton* new_ = nullptr;
    PurchasesTab* table_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    QVBoxLayout* content_ = nullptr;
    bool tall_ = true;
    bool arranged_ = false;
};

}  // namespace kelvora::app
