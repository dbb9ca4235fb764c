#include "screens/billing/classic/default_layout.h"

#include <QHBoxLayout>

#include "screens/billing/classic/bill_items.h"
#include "screens/billing/classic/classic_products.h"

namespace kelvora::app {

DefaultLayout::DefaultLayout(const BillingLayoutEnvironment& env, const BillingLayoutScope& scope, QWidget* parent)
    : BillingLayoutView(parent), scope_(scope) {
    setObjectName(QStringLiteral("defaultLayout"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#defaultLayout { background: #F1F3F2; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    products_ = new BillingProducts(env.cache, env.images, env.configs, scope.actions.onAddProduct, this);
    items_ = new BillItems(env, this);
    row->addWidget(products_, 3);
    row->addWidget(items_, 7);
    setScope(scope);
}

void DefaultLayout::setScope(const BillingLayoutScope& scope) {
    scope_ = scope;
    ++scopes_;
    products_->setOnAddProduct(scope.actions.onAddProduct);
    items_->setCart(scope.data.items, scope.actions.onUpdateQuantity, scope.actions.onRemoveItem, scope.actions.onClearOrder);
}

}  // namespace kelvora::app
