#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/purchase_model.h"
#include "core/records/vendor_model.h"
#include "screens/purchase/purchase_deps.h"

class QBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kelvora::app {

class Currency;
class GlossyButton;
class StockPurchaseItems;

// The lines and default rate an editor opens with: a purchase that carries one rate for the whole
// purchase (lines all at 0) shows that rate on every line; otherwise the rate most lines carry
// (the earliest on a tie) is the default.
struct InitialItemsAndRate {
    double defaultRate = 0;
    QList<PurchaseItem> items;
};
InitialItemsAndRate initialItemsAndRate(const std::optional<Purchase>& purchase);

// The lines after the default rate moved from `oldRate` to `newRate`: those at exactly the old
// rate take the new one, every other line stays.
QList<PurchaseItem> withDefaultRate(const QList<PurchaseItem>& lines, double oldRate, double newRate);

// Why the purchase cannot be saved, or none.
std::optional<QString> purchaseSaveProblem(const std::optional<Vendor>& vendor, const QList<PurchaseItem>& lines);

// The form of one stock purchase: vendor, lines, default tax, notes, the summary and the save
// buttons. A new purchase keeps its id and number while the form is open, so that a retry after a
// lost reply stores it once. `closeRequested` asks the host to close the form.
class AddEditPurchase : public QWidget {
    Q_OBJECT
  public:
    AddEditPurchase(PurchaseDeps deps, std::optional<Purchase> purchase, std::function<void()> onSaved, QWidget* parent = nullptr);

    QCoro::Task<void> save(bool markReceived = false);
    QCoro::Task<void> chooseVendor();
    void setVendor(std::optional<Vendor> vendor);

    const std::optional<Vendor>& vendor() const { return vendor_; }
    const QList<PurchaseItem>& lines() const { return lines_; }
    void setLines(QList<PurchaseItem> lines);
    double defaultRate() const { return defaultRate_; }
    QLineEdit* defaultTaxField() const { return defaultTax_; }
    QPlainTextEdit* notesField() const { return notes_; }
    StockPurchaseItems* itemsEditor() const { return items_; }
    qint64 subtotal() const;
    qint64 tax() const;
    qint64 total() const { return subtotal() + tax(); }
    QString vendorText() const;
    bool isSaving() const { return saving_; }
    bool isWide() const { return wide_; }
    GlossyButton* receivedButton() const { return received_; }
    GlossyButton* pendingButton() const { return pending_; }
    GlossyButton* updateButton() const { return update_; }

  signals:
    void closeRequested();

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void onDefaultTaxEdited(const QString& text);
    void refreshSummary();
    void setSaving(bool saving);
    void arrange();

    PurchaseDeps deps_;
    std::optional<Purchase> purchase_;
    std::function<void()> onSaved_;
    std::optional<Vendor> vendor_;
    QList<PurchaseItem> lines_;
    double defaultRate_ = 0;
    bool saving_ = false;
    bool wide_ = false;
    bool arranged_ = false;
    // A new purchase as first sent: its id and number stay for every retry.
    std::optional<Purchase> draft_;
    QBoxLayout* body_;
    QWidget* side_;
    QPushButton* vendorBox_;
    StockPurchaseItems* items_;
    QLineEdit* defaultTax_;
    QPlainTextEdit* notes_;
    Currency* subtotal_;
    Currency* tax_;
    Currency* total_;
    GlossyButton* received_ = nullptr;
    GlossyButton* pending_ = nullptr;
    GlossyButton* update_ = nullptr;
    GlossyButton* cancel_;
};

// Opens the editor in the side panel ("New Stock Purchase" or "Edit Stock Purchase", 90 % of a
// window wider than 700, else all of it); completes when it closes.
QCoro::Task<void> showPurchaseSidebar(QWidget* from, PurchaseDeps deps, std::function<void()> onSaved,
                                      std::optional<Purchase> purchase = std::nullopt);

}  // namespace kelvora::app
