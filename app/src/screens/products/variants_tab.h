#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/product_model.h"
#include "screens/products/catalogue_deps.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace kelvora::app {

// Adds or edits one variant: name, price, cost price, unit and the default flag.
class VariantDialog : public QDialog {
    Q_OBJECT
public:
    VariantDialog(CatalogueDeps deps, QString productId, std::optional<POSProductVariant> variant,
                  std::function<void()> refresh, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* priceField() const { return price_; }
    QLineEdit* costField() const { return cost_; }
    QLineEdit* stockField() const { return stock_; }
    QComboBox* unitBox() const { return unit_; }
    QCheckBox* defaultBox() const { return default_; }
    QPushButton* saveButton() const { return save_; }
    QString nameError() const;
    QString priceError() const;
    QString stockError() const;
    QString unitCode() const { return unitCode_; }
    bool isBusy() const { return busy_; }

    // The body a save sends: name, prices, unit and default flag, and `stock` (a whole number)
    // for a new variant with a stock figure or an edit whose figure was changed.
    QJsonObject body() const;
    QCoro::Task<void> save();

signals:
    void saveFinished();

private:
    CatalogueDeps deps_;
    QString productId_;
    std::optional<POSProductVariant> variant_;
    std::function<void()> refresh_;
    QString unitCode_;
    bool busy_ = false;
    QLineEdit* name_;
    QLabel* nameError_;
    QLineEdit* price_;
    QLabel* priceError_;
    QLineEdit* cost_;
    QLineEdit* stock_;
    QLabel* stockError_;
    QString initialStock_;
    QComboBox* unit_;
    QCheckBox* default_;
    QPushButton* save_;
};

// The product's variants as cards, with add, edit and delete; each change reads the product
// again and reports it to the editor.
class VariantsTab : public QWidget {
    Q_OBJECT
public:
    VariantsTab(CatalogueDeps deps, POSProduct product, std::function<void(const POSProduct&)> onChanged,
                QWidget* parent = nullptr);

    void setProduct(const POSProduct& product);
    const QList<POSProductVariant>& variants() const { return variants_; }
    QPushButton* addButton() const { return add_; }
    // The card widgets in order (each with "editVariant" and, where offered, "deleteVariant").
    QList<QWidget*> cards() const { return cards_; }

    // What the add, edit and delete buttons do.
    VariantDialog* openDialog(std::optional<POSProductVariant> variant);
    void requestDelete(const POSProductVariant& variant);
    QCoro::Task<void> refresh();

signals:
    void refreshed();
    void deleteFinished();

private:
    void rebuild();
    QCoro::Task<void> runDelete(POSProductVariant variant);

    CatalogueDeps deps_;
    POSProduct product_;
    std::function<void(const POSProduct&)> onChanged_;
    QList<POSProductVariant> variants_;
    QPushButton* add_;
    QVBoxLayout* list_;
    QList<QWidget*> cards_;
};

}  // namespace kelvora::app
