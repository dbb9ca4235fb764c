#pragma once

#include <QCoroTask>
#include <QList>
#include <optional>

#include "components/common/modal_card.h"
#include "core/records/product_model.h"
#include "screens/purchase/purchase_deps.h"

class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace kelvora::app {

// A product that can be bought through a stock purchase: it tracks stock ("track", or "inherit"
// while the branch tracks by default), has an id and a default variant.
bool isStockProduct(const POSProduct& product, bool inventoryByDefault);

// "Select product" (520 x 520): the stock products filtered by name or barcode, a tile per
// product with its barcode, cost and stock; Enter picks an exact barcode (a scanner types one and
// Enter) or the only match. "Add product", for staff who may create products, opens the add panel
// and picks the product made there.
class StockProductPicker : public ModalCard {
    Q_OBJECT
  public:
    StockProductPicker(QWidget* from, const PurchaseDeps& deps, QList<POSProduct> products);

    static QCoro::Task<std::optional<POSProduct>> pick(QWidget* from, const PurchaseDeps& deps, QList<POSProduct> products);

    // The name or barcode holds the trimmed, lower-cased query; every product for an empty one.
    static bool matches(const POSProduct& product, const QString& query);

    QLineEdit* searchField() const { return search_; }
    QWidget* createButton() const { return create_; }
    QList<POSProduct> listed() const;
    QString emptyText() const;
    const std::optional<POSProduct>& chosen() const { return chosen_; }
    void choose(const POSProduct& product);
    // Enter in the search field.
    void submit();
    QCoro::Task<void> createProduct();

  private:
    void rebuild();

    PurchaseDeps deps_;
    QList<POSProduct> products_;
    std::optional<POSProduct> chosen_;
    QLineEdit* search_;
    QWidget* create_ = nullptr;
    QVBoxLayout* rows_;
    QLabel* empty_;
};

}  // namespace kelvora::app
