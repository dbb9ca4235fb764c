#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/product_model.h"
#include "screens/products/catalogue_deps.h"
#include "services/pos_products.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kelvora::app {

// Adds or edits one add-on: its name and price.
class AddonDialog : public QDialog {
    Q_OBJECT
public:
    AddonDialog(CatalogueDeps deps, QString productId, std::optional<POSProductAddon> addon, std::function<void()> refresh,
                QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* priceField() const { return price_; }
    QPushButton* saveButton() const { return save_; }
    QString nameError() const;
    QString priceError() const;
    bool isBusy() const { return busy_; }

    QJsonObject body() const;  // the two-key body
    QCoro::Task<void> save();

signals:
    void saveFinished();

private:
    CatalogueDeps deps_;
    QString productId_;
    std::optional<POSProductAddon> addon_;
    std::function<void()> refresh_;
    bool busy_ = false;
    QLineEdit* name_;
    QLabel* nameError_;
    QLineEdit* price_;
    QLabel* priceError_;
    QPushButton* save_;
};

// The product's add-ons (modifiers) as cards, with add, edit and delete; the server decides
// who may change them.
class AddonsTab : public QWidget {
    Q_OBJECT
public:
    AddonsTab(CatalogueDeps deps, POSProduct product, std::function<void(const POSProduct&)> onChanged,
              QWidget* parent = nullptr);

    void setProduct(const POSProduct& product);
    const QList<POSProductAddon>& addons() const { return addons_; }
    QPushButton* addButton() const { return add_; }
    QList<QWidget*> cards() const { return cards_; }

    // A card's name and price texts ("Unnamed Addon", "Free").
    static QString cardName(const POSProductAddon& addon);
    static QString deleteQuestion(const POSProductAddon& addon);

    AddonDialog* openDialog(std::optional<POSProductAddon> addon);
    void requestDelete(const POSProductAddon& addon);
    QCoro::Task<void> refresh();

signals:
    void refreshed();
    void deleteFinished();

private:
    void rebuild();
    QCoro::Task<void> runDelete(POSProductAddon addon);

    CatalogueDeps deps_;
    POSProduct product_;
    std::function<void(const POSProduct&)> onChanged_;
    QList<POSProductAddon> addons_;
    QPushButton* add_;
    QVBoxLayout* list_;
    QList<QWidget*> cards_;
};

// Reads the product again and hands it on; nothing when no product comes back.
QCoro::Task<void> refreshProduct(CatalogueDeps deps, QString productId, std::function<void(const POSProduct&)> onChanged);

// Deletes one part of a product (an add-on, a variant) with `send`, then has `refresh` read the
// product again and tells `done`. A refusal is told with the server's message or `failure`.
// Nothing of `owner` is touched once it is gone.
QCoro::Task<void> deleteAndRefresh(QPointer<QWidget> owner, CatalogueDeps deps,
                                   std::function<QCoro::Task<JsonReply>(PosProducts&)> send, QString failure, QString done,
                                   std::function<QCoro::Task<void>()> refresh);

}  // namespace kelvora::app
