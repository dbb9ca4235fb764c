#pragma once

#include <QCoroTask>
#include <optional>

#include "core/records/product_model.h"
#include "screens/products/product_parts_tab.h"

class QCheckBox;
class QComboBox;

namespace kelvora::app {

// Adds or edits one variant: name, price, cost price, unit and the default flag.
class VariantDialog : public ProductPartDialog {
    Q_OBJECT
public:
    VariantDialog(CatalogueDeps deps, QString productId, std::optional<POSProductVariant> variant,
                  std::function<void()> refresh, QWidget* parent = nullptr);

    QLineEdit* costField() const { return cost_; }
    QLineEdit* stockField() const { return stock_; }
    QComboBox* unitBox() const { return unit_; }
    QCheckBox* defaultBox() const { return default_; }
    QString stockError() const;
    QString unitCode() const { return unitCode_; }

    // The body a save sends: name, prices, unit and default flag, and `stock` (a whole number)
    // for a new variant with a stock figure or an edit whose figure was changed.
    QJsonObject body() const override;
    QCoro::Task<void> save() override;

private:
    std::optional<POSProductVariant> variant_;
    QString unitCode_;
    QLineEdit* cost_;
    QLineEdit* stock_;
    QLabel* stockError_;
    QString initialStock_;
    QComboBox* unit_;
    QCheckBox* default_;
};

// The product's variants as cards, with add, edit and delete; each change reads the product
// again and reports it to the editor.
class VariantsTab : public ProductPartsTab {
    Q_OBJECT
public:
    VariantsTab(CatalogueDeps deps, POSProduct product, std::function<void(const POSProduct&)> onChanged,
                QWidget* parent = nullptr);

    const QList<POSProductVariant>& variants() const { return variants_; }
    // cards(): each with "editVariant" and, where offered, "deleteVariant".

    // What the add, edit and delete buttons do.
    VariantDialog* openDialog(std::optional<POSProductVariant> variant);
    void requestDelete(const POSProductVariant& variant);

private:
    void rebuild() override;
    void openNew() override { openDialog(std::nullopt); }
    QCoro::Task<void> runDelete(POSProductVariant variant);

    QList<POSProductVariant> variants_;
};

}  // namespace kelvora::app
