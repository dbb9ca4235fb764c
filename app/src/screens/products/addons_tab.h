#pragma once

#include <QCoroTask>
#include <optional>

#include "core/records/product_model.h"
#include "screens/products/product_parts_tab.h"

namespace kelvora::app {

// Adds or edits one add-on: its name and price.
class AddonDialog : public ProductPartDialog {
    Q_OBJECT
public:
    AddonDialog(CatalogueDeps deps, QString productId, std::optional<POSProductAddon> addon, std::function<void()> refresh,
                QWidget* parent = nullptr);

    QJsonObject body() const override;  // the two-key body
    QCoro::Task<void> save() override;

private:
    std::optional<POSProductAddon> addon_;
};

// The product's add-ons (modifiers) as cards, with add, edit and delete; the server decides
// who may change them.
class AddonsTab : public ProductPartsTab {
    Q_OBJECT
public:
    AddonsTab(CatalogueDeps deps, POSProduct product, std::function<void(const POSProduct&)> onChanged,
              QWidget* parent = nullptr);

    const QList<POSProductAddon>& addons() const { return addons_; }

    // A card's name and price texts ("Unnamed Addon", "Free").
    static QString cardName(const POSProductAddon& addon);
    static QString deleteQuestion(const POSProductAddon& addon);

    AddonDialog* openDialog(std::optional<POSProductAddon> addon);
    void requestDelete(const POSProductAddon& addon);

private:
    void rebuild() override;
    void openNew() override { openDialog(std::nullopt); }
    QCoro::Task<void> runDelete(POSProductAddon addon);

    QList<POSProductAddon> addons_;
};

}  // namespace kelvora::app
