#include "screens/billing/retail/retail_cart_panel.h"

#include <QGridLayout>
#include <QListView>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "components/common/line_icons.h"
#include "screens/billing/checkout/checkout_rules.h"
#include "screens/billing/layout/update_quantity_dialog.h"
#include "screens/billing/retail/retail_cart_lines.h"
#include "services/cash_drawer.h"
#include "services/main_db.h"
#include "services/tax_configs.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

const QStringList kColumns = {QStringLiteral("No"),  QStringLiteral("Item"), QStringLiteral("Barcode"), QStringLiteral("Qty"),
                              QStringLiteral("Price"), QStringLiteral("Tax"), QStringLiteral("Total")};

// The order kinds as the retail till names them, whatever the shop kind.
const QList<std::pair<OrderType, QString>> kOrderTypes = {{OrderType::DineIn, QStringLiteral("In-Shop")},
                                                          {OrderType::Takeaway, QStringLiteral("Pickup")},
                                                          {OrderType::Delivery, QStringLiteral("Delivery")}};

QLabel* text(const QString& t, int size, int weight, const QColor& colour, QWidget* parent, Qt::Alignment align = Qt::AlignLeft) {
    auto* l = new QLabel(t, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(theme::appFont(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour.name()));
    l->setAlignment(align | Qt::AlignVCenter);
    return l;
}

// Fixed widths of the first and last columns, shares of the rest.
void shapeColumns(QGridLayout* g) {
    g->setColumnMinimumWidth(0, 32);
    g->setColumnMinimumWidth(7, 24);
    const int shares[] = {0, 5, 3, 3, 2, 2, 3, 0};
    for (int i = 0; i < 8; ++i) g->setColumnStretch(i, shares[i]);
}

// Icon buttons: disabled, then active, then danger decide the look.
void styleIconButton(QToolButton* b, LineIcon icon, bool active, bool disabled, bool danger) {
    QColor ground = theme::kGrey100, ink = theme::kInk;
    if (disabled) {
        ground = theme::kGrey100;
        ink = theme::kGrey500;
    } else if (active) {
        ground = theme::kBrand;
        ink = Qt::white;
    } else if (danger) {
        ground = QColor(0xFD, 0xEC, 0xEA);
        ink = theme::kFailure;
    }
    b->setEnabled(!disabled);
    b->setIcon(lineIcon(icon, ink, 22));
    b->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 10px; }").arg(ground.name()));
}

QToolButton* iconButton(QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setFixedSize(44, 44);
    b->setIconSize(QSize(22, 22));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

}  // namespace

QString RetailCartPanel::quantityText(double quantity) {
    if (std::isfinite(quantity) && quantity == std::floor(quantity) && std::abs(quantity) < 1e15) {
        return QString::number(qint64(quantity));
    }
    return QString::number(quantity, 'g', 15);
}

RetailCartPanel::RetailCartPanel(const BillingLayoutEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
    setObjectName(QStringLiteral("retailCartPanel"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#retailCartPanel { background: white; border-left: 1px solid #E0E0E0; }"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("retailCartHeader"));
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#retailCartHeader { background: %1; border-bottom: 1px solid #E0E0E0; }")
                              .arg(theme::withOpacity(theme::kBrand, 0.10).name(QColor::HexArgb)));
    auto* hg = new QGridLayout(header);
    headerGrid_ = hg;
    hg->setContentsMargins(12, 8, 12, 8);
    shapeColumns(hg);
    const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignLeft, Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignRight, Qt::AlignRight};
    for (int i = 1; i < 7; ++i) hg->addWidget(text(kColumns[i], 12, QFont::Bold, theme::kGrey700, header, aligns[i]), 0, i);
    column->addWidget(header);

    auto* bodyHolder = new QWidget(this);
    body_ = new QStackedLayout(bodyHolder);
    // The lines are one list view painted by a delegate: a scan into a long cart adds one row and
    // repaints it, without a widget per line to build, lay out and polish.
    lines_ = new RetailCartLineModel(this);
    linesView_ = new QListView(bodyHolder);
    linesView_->setObjectName(QStringLiteral("retailCartLines"));
    linesView_->setFrameShape(QFrame::NoFrame);
    linesView_->setUniformItemSizes(true);
    linesView_->setSelectionMode(QAbstractItemView::NoSelection);
    linesView_->setFocusPolicy(Qt::NoFocus);  // the scan bar keeps the keyboard
    linesView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    linesView_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    linesView_->setMouseTracking(true);
    linesView_->setModel(lines_);
    auto* delegate = new RetailCartLineDelegate(
        hg,
        [this](int row, RetailCartLineDelegate::Part part) {
            // After the view's own event: the action may change the very rows the view reads.
            QMetaObject::invokeMethod(
                this,
                [this, row, part] {
                    switch (part) {
                        case RetailCartLineDelegate::Part::Minus: decrease(row); break;
                        case RetailCartLineDelegate::Part::Plus: increase(row); break;
                        case RetailCartLineDelegate::Part::Quantity: editQuantity(row); break;
                        case RetailCartLineDelegate::Part::Remove: remove(row); break;
                        case RetailCartLineDelegate::Part::None: break;
                    }
                },
                Qt::QueuedConnection);
        },
        linesView_);
    linesView_->setItemDelegate(delegate);
    emptyPage_ = new QWidget(bodyHolder);
    auto* ec = new QVBoxLayout(emptyPage_);
    ec->setAlignment(Qt::AlignCenter);
    auto* bag = new QLabel(emptyPage_);
    bag->setFixedSize(72, 72);
    bag->setAlignment(Qt::AlignCenter);
    bag->setPixmap(lineIconPixmap(LineIcon::Category, theme::kGrey500, 34));
    bag->setStyleSheet(QStringLiteral("background: #F5F5F5; border-radius: 36px;"));
    emptyText_ = text(QStringLiteral("Scan or tap a product to start a sale"), 15, QFont::DemiBold, theme::kGrey500, emptyPage_,
                      Qt::AlignHCenter);
    ec->addWidget(bag, 0, Qt::AlignHCenter);
    ec->addSpacing(10);
    ec->addWidget(emptyText_);
    body_->addWidget(linesView_);
    body_->addWidget(emptyPage_);
    column->addWidget(bodyHolder, 1);

    auto* foot = new QWidget(this);
    foot->setObjectName(QStringLiteral("retailTotals"));
    foot->setAttribute(Qt::WA_StyledBackground);
    foot->setStyleSheet(QStringLiteral("#retailTotals { background: white; border-top: 1px solid #E0E0E0; }"));
    auto* fc = new QVBoxLayout(foot);
    fc->setContentsMargins(16, 12, 16, 14);
    fc->setSpacing(4);
    totals_ = new QVBoxLayout;
    totals_->setSpacing(4);
    fc->addLayout(totals_);
    fc->addSpacing(10);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    customer_ = iconButton(foot);
    orderType_ = new QToolButton(foot);
    orderType_->setFixedHeight(44);
    orderType_->setMinimumWidth(130);
    orderType_->setToolTip(QStringLiteral("Order type"));
    orderType_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    orderType_->setPopupMode(QToolButton::InstantPopup);
    orderType_->setFont(theme::appFont(13, QFont::DemiBold));
    orderType_->setStyleSheet(QStringLiteral("QToolButton { background: #F5F5F5; border: 1px solid #E0E0E0; border-radius: 10px;"
                                             " padding: 0 10px; } QToolButton::menu-indicator { subcontrol-position: right center; }"));
    drawer_ = iconButton(foot);
    drawer_->setToolTip(QStringLiteral("Open cash drawer"));
    styleIconButton(drawer_, LineIcon::Wallet, false, false, false);
    clear_ = iconButton(foot);
    clear_->setToolTip(QStringLiteral("Clear sale"));
    checkout_ = new QPushButton(QStringLiteral("Checkout"), foot);
    checkout_->setFixedHeight(44);
    checkout_->setFont(theme::appFont(15, QFont::Bold));
    checkout_->setLayoutDirection(Qt::RightToLeft);
    checkout_->setIcon(lineIcon(LineIcon::Play, Qt::white, 18));
    checkout_->setStyleSheet(theme::brandButtonStyle());
    actions->addWidget(customer_);
    actions->addWidget(orderType_);
    actions->addWidget(drawer_);
    actions->addWidget(clear_);
    actions->addWidget(checkout_, 1);
    fc->addLayout(actions);
    column->addWidget(foot);

    connect(customer_, &QToolButton::clicked, this, [this] {
        if (scope_.actions.onSelectCustomer) scope_.actions.onSelectCustomer();
    });
    connect(drawer_, &QToolButton::clicked, this, [this] { openDrawer(env_.printers, env_.main, this); });
    connect(clear_, &QToolButton::clicked, this, [this] {
        if (!scope_.data.items.isEmpty() && scope_.actions.onClearOrder) scope_.actions.onClearOrder();
    });
    connect(checkout_, &QPushButton::clicked, this, [this] {
        if (!scope_.data.items.isEmpty() && scope_.actions.onCheckout) scope_.actions.onCheckout();
    });
    auto* menu = new QMenu(orderType_);
    for (int i = 0; i < kOrderTypes.size(); ++i) {
        QAction* a = menu->addAction(kOrderTypes[i].second);
        a->setCheckable(true);
        connect(a, &QAction::triggered, this, [this, i] { chooseOrderType(i); });
    }
    orderType_->setMenu(menu);
    setScope({});
}

QStringList RetailCartPanel::orderTypeLabels() const {
    QStringList out;
    for (const auto& [type, label] : kOrderTypes) out << label;
    return out;
}

void RetailCartPanel::chooseOrderType(int entry) {
    if (entry < 0 || entry >= kOrderTypes.size() || !scope_.actions.onOrderTypeChanged) return;
    scope_.actions.onOrderTypeChanged(kOrderTypes[entry].first);
}

void RetailCartPanel::setScope(const BillingLayoutScope& scope) {
    scope_ = scope;
    const BillingLayoutData& d = scope_.data;
    rebuildLines();
    rebuildTotals();
    const bool hasCustomer = d.customer.has_value();
    QString who = QStringLiteral("Walk-in customer");
    if (hasCustomer) who = d.customer->fullName.isEmpty() ? QStringLiteral("Customer") : d.customer->fullName;
    customer_->setToolTip(who);
    styleIconButton(customer_, LineIcon::People, hasCustomer, d.isOnlineOrder, false);
    styleIconButton(clear_, LineIcon::Close, false, d.items.isEmpty(), true);
    checkout_->setEnabled(!d.items.isEmpty());
    for (int i = 0; i < kOrderTypes.size(); ++i) {
        QAction* a = orderType_->menu()->actions().at(i);
        a->setChecked(kOrderTypes[i].first == d.orderType);
        if (kOrderTypes[i].first == d.orderType) orderType_->setText(kOrderTypes[i].second);
    }
}

void RetailCartPanel::rebuildLines() {
    const qint64 m = MainDB(env_.configs).priceMultiplier();
    const QList<OrderItemModel>& items = scope_.data.items;
    QList<RetailCartRow> rows;
    rows.reserve(items.size());
    for (int i = 0; i < items.size(); ++i) {
        const OrderItemModel& line = items.at(i);
        RetailCartRow row;
        row.id = line.id;
        row.quantity = line.quantity;
        const QString barcode = line.barcode.trimmed();
        const double tax = line.unitTax * line.quantity;
        row.cells = {QString::number(i + 1), line.name, barcode.isEmpty() ? QStringLiteral("—") : barcode,
                     quantityText(line.quantity), displayAmount(line.price, m),
                     tax > 0 ? displayAmount(tax, m) : QStringLiteral("—"), displayAmount(line.total(), m)};
        row.variant = line.variantName.value_or(QString());
        row.hasBarcode = !barcode.isEmpty();
        row.taxed = tax > 0;
        rows << std::move(row);
    }
    lines_->setRows(std::move(rows));
    body_->setCurrentWidget(items.isEmpty() ? emptyPage_ : static_cast<QWidget*>(linesView_));
}

// The total rows are made once and then filled: Tax and Discount show only when there is any.
void RetailCartPanel::rebuildTotals() {
    if (totalLines_.isEmpty()) {
        const auto addRow = [&](const QString& label, const QFont& labelFont, const QColor& labelInk, const QFont& valueFont,
                                const QColor& valueInk) {
            auto* holder = new QWidget(this);
            auto* row = new QHBoxLayout(holder);
            row->setContentsMargins(0, 0, 0, 0);
            auto* name = text(label, 14, QFont::Normal, labelInk, holder);
            name->setFont(labelFont);
            row->addWidget(name);
            row->addStretch(1);
            auto* value = text(QString(), 14, QFont::DemiBold, valueInk, holder, Qt::AlignRight);
            value->setFont(valueFont);
            row->addWidget(value);
            totals_->addWidget(holder);
            totalLines_ << TotalLine{label, holder, value};
        };
        const QFont label = theme::appFont(14, QFont::Normal), amount = theme::appFont(14, QFont::DemiBold);
        addRow(QStringLiteral("Subtotal"), label, theme::kGrey700, amount, theme::kInk);
        addRow(QStringLiteral("Tax"), label, theme::kGrey700, amount, theme::kInk);
        addRow(QStringLiteral("Discount"), label, theme::kFailure, amount, theme::kFailure);
        totals_->addSpacing(4);
        auto* divider = new QWidget(this);
        divider->setFixedHeight(1);
        divider->setStyleSheet(QStringLiteral("background: #E0E0E0;"));
        totals_->addWidget(divider);
        totals_->addSpacing(6);
        addRow(QStringLiteral("Total"), theme::appFont(18, QFont::Bold), theme::kInk, theme::appFont(20, QFont::Bold), theme::kBrand);
    }
    totalRows_.clear();
    const qint64 m = MainDB(env_.configs).priceMultiplier();
    // What a checkout would charge, as the server prices the cart: the discount never takes the
    // total below 0.
    const CheckoutSums sums = checkoutSums(scope_.data.items, env_.taxes.isInclusive());
    const double subtotal = sums.subtotal, tax = sums.tax;
    const double discount = scope_.data.discount;
    const double total = sums.gross() - cappedDiscount(discount, sums.gross());
    const double amounts[] = {subtotal, tax, discount, total};
    const bool shown[] = {true, tax > 0, discount > 0, true};
    for (int i = 0; i < totalLines_.size(); ++i) {
        const TotalLine& line = totalLines_.at(i);
        line.holder->setVisible(shown[i]);
        if (!shown[i]) continue;
        const QString amount = displayAmount(std::abs(amounts[i]) + 0.0, m);
        if (line.value->text() != amount) line.value->setText(amount);
        totalRows_ << std::pair{line.label, amount};
    }
}

int RetailCartPanel::lineCount() const { return lines_->rowCount(); }

QString RetailCartPanel::cell(int row, const QString& column) const {
    const int c = int(kColumns.indexOf(column));
    const RetailCartRow* r = lines_->row(row);
    if (!r || c < 0) return {};
    return r->cells.value(c);
}

void RetailCartPanel::increase(int row) {
    const RetailCartRow* r = lines_->row(row);
    if (!r || !scope_.actions.onUpdateQuantity) return;
    scope_.actions.onUpdateQuantity(r->id, r->quantity + 1);
}

void RetailCartPanel::decrease(int row) {
    if (!lines_->row(row)) return;
    const RetailCartRow r = *lines_->row(row);
    if (r.quantity > 1) {
        if (scope_.actions.onUpdateQuantity) scope_.actions.onUpdateQuantity(r.id, r.quantity - 1);
    } else if (scope_.actions.onRemoveItem) {
        scope_.actions.onRemoveItem(r.id);
    }
}

ModalSheet* RetailCartPanel::editQuantity(int row) {
    if (!lines_->row(row)) return nullptr;
    const RetailCartRow r = *lines_->row(row);
    std::optional<QString> unit;
    for (const OrderItemModel& line : std::as_const(scope_.data.items)) {
        if (line.id == r.id) unit = line.unit;
    }
    const auto setQuantity = scope_.actions.onUpdateQuantity;
    const QString id = r.id;
    return showUpdateQuantityDialog(
        this,
        [setQuantity, id](double quantity) {
            if (setQuantity) setQuantity(id, quantity);
        },
        unit, r.quantity);
}

void RetailCartPanel::remove(int row) {
    const RetailCartRow* r = lines_->row(row);
    if (!r || !scope_.actions.onRemoveItem) return;
    scope_.actions.onRemoveItem(r->id);
}

QString RetailCartPanel::totalRow(const QString& label) const {
    for (const auto& [l, v] : totalRows_) {
        if (l == label) return v;
    }
    return {};
}

bool RetailCartPanel::hasTotalRow(const QString& label) const {
    for (const auto& [l, v] : totalRows_) {
        if (l == label) return true;
    }
    return false;
}

}  // namespace kelvora::app
