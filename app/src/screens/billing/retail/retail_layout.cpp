#include "screens/billing/retail/retail_layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "components/common/line_icons.h"
#include "screens/billing/barcode_scanner.h"
#include "screens/billing/retail/retail_cart_panel.h"
#include "screens/billing/retail/retail_product_area.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

// The scan bar: a field that takes the focus when first shown. A barcode or SKU typed or scanned
// into it reaches the cart through the sale screen's scanner at Enter, which empties the field.
QWidget* scanBar(QWidget* parent, QLineEdit** field) {
    auto* bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("retailScanBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setStyleSheet(QStringLiteral("#retailScanBar { background: #F5F5F5; border: 1px solid #E0E0E0; border-radius: 10px; }"));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(10, 4, 8, 4);
    auto* icon = new QLabel(bar);
    icon->setPixmap(lineIconPixmap(LineIcon::Print, theme::kBrand, 20));
    auto* edit = new QLineEdit(bar);
    edit->setObjectName(QStringLiteral("retailScanField"));
    BarcodeScanner::markScanField(edit);
    edit->setPlaceholderText(QStringLiteral("Scan or type SKU…"));
    edit->setFrame(false);
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    auto* key = new QLabel(QStringLiteral("F2"), bar);
    key->setFont(theme::appFont(11, QFont::Bold));
    key->setStyleSheet(QStringLiteral("color: #616161; background: white; border: 1px solid #BDBDBD; border-radius: 4px;"
                                      " padding: 1px 5px;"));
    row->addWidget(icon);
    row->addWidget(edit, 1);
    row->addWidget(key);
    *field = edit;
    return bar;
}

}  // namespace

RetailLayout::RetailLayout(const BillingLayoutEnvironment& env, const BillingLayoutScope& scope, QWidget* parent)
    : BillingLayoutView(parent), scope_(scope) {
    setObjectName(QStringLiteral("retailLayout"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* left = new QWidget(this);
    auto* column = new QVBoxLayout(left);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(8);
    QWidget* bar = scanBar(left, &scan_);
    auto* barHolder = new QHBoxLayout;
    barHolder->setContentsMargins(12, 0, 12, 0);
    barHolder->addWidget(bar);
    column->addLayout(barHolder);
    area_ = new RetailProductArea(env.cache, env.images, env.configs, scope.actions.onAddProduct, left);
    column->addWidget(area_, 1);
    panel_ = new RetailCartPanel(env, this);
    row->addWidget(left, 3);
    row->addWidget(panel_, 7);
    panel_->setScope(scope);
    QTimer::singleShot(0, scan_, [field = scan_] { field->setFocus(); });
}

void RetailLayout::setScope(const BillingLayoutScope& scope) {
    scope_ = scope;
    area_->setOnAddProduct(scope.actions.onAddProduct);
    panel_->setScope(scope);
}

}  // namespace kelvora::app
