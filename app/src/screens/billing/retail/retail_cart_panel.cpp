#include "screens/billing/retail/retail_cart_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "components/common/line_icons.h"
#include "screens/billing/layout/update_quantity_dialog.h"
#include "services/cash_drawer.h"
#include "services/main_db.h"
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

// A label of a cart line: its colour through the palette, so a new line costs no style sheet of
// its own to parse and polish.
QLabel* lineText(int size, int weight, const QColor& colour, QWidget* parent, Qt::Alignment align = Qt::AlignLeft) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(theme::appFont(size, weight));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colour);
    l->setPalette(p);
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
    hg->setContentsMargins(12, 8, 12, 8);
    shapeColumns(hg);
    const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignLeft, Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignRight, Qt::AlignRight};
    for (int i = 1; i < 7; ++i) hg->addWidget(text(kColumns[i], 12, QFont::Bold, theme::kGrey700, header, aligns[i]), 0, i);
    column->addWidget(header);

    auto* bodyHolder = new QWidget(this);
    body_ = new QStackedLayout(bodyHolder);
    auto* scroll = new QScrollArea(bodyHolder);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    listHolder_ = new QWidget(scroll);
    // Lines stack from the top and stay where they are: growing by a line repaints only the new
    // strip, not every visible line.
    listHolder_->setAttribute(Qt::WA_StaticContents);
    lines_ = new QVBoxLayout(listHolder_);
    lines_->setContentsMargins(0, 0, 0, 0);
    lines_->setSpacing(0);
    lines_->addStretch(1);
    scroll->setWidget(listHolder_);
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
    body_->addWidget(scroll);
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

RetailCartPanel::LineView RetailCartPanel::makeLine(int i) {
    LineView v;
    auto* w = new QWidget(listHolder_);
    v.widget = w;
    w->setObjectName(QStringLiteral("retailLine"));
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(QStringLiteral("#retailLine { border-bottom: 1px solid #EEEEEE; }"));
    auto* g = new QGridLayout(w);
    g->setContentsMargins(12, 6, 12, 6);
    shapeColumns(g);
    v.number = text(QString(), 12, QFont::Bold, theme::kBrand, w, Qt::AlignHCenter);
    v.number->setFixedSize(26, 26);
    v.number->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %1; border-radius: 6px;")
                                .arg(theme::kBrand.name(), theme::withOpacity(theme::kBrand, 0.08).name(QColor::HexArgb)));
    g->addWidget(v.number, 0, 0);
    auto* names = new QVBoxLayout;
    names->setSpacing(0);
    v.name = lineText(14, QFont::DemiBold, theme::kInk, w);
    v.name->setMinimumWidth(40);
    names->addWidget(v.name);
    v.variant = lineText(11, QFont::Normal, theme::kGrey500, w);
    names->addWidget(v.variant);
    g->addLayout(names, 0, 1);
    v.barcode = lineText(13, QFont::Normal, theme::kGrey700, w);
    g->addWidget(v.barcode, 0, 2);

    auto* stepper = new QWidget(w);
    stepper->setObjectName(QStringLiteral("qtyStepper"));
    stepper->setAttribute(Qt::WA_StyledBackground);
    stepper->setStyleSheet(QStringLiteral("#qtyStepper { background: #F1F3F2; border-radius: 17px; }"));
    auto* sr = new QHBoxLayout(stepper);
    sr->setContentsMargins(0, 0, 0, 0);
    sr->setSpacing(0);
    auto* minus = new QToolButton(stepper);
    minus->setIcon(lineIcon(LineIcon::Minus, theme::kInk, 16));
    minus->setFixedSize(35, 35);
    minus->setAutoRaise(true);
    v.quantity = new QToolButton(stepper);
    v.quantity->setFont(theme::appFont(14, QFont::Bold));
    v.quantity->setAutoRaise(true);
    v.quantity->setCursor(Qt::PointingHandCursor);
    v.quantity->setMinimumSize(28, 24);
    v.quantity->setToolTip(QStringLiteral("Tap to edit quantity"));
    auto* plus = new QToolButton(stepper);
    plus->setIcon(lineIcon(LineIcon::Plus, theme::kInk, 16));
    plus->setFixedSize(35, 35);
    plus->setAutoRaise(true);
    sr->addWidget(minus);
    sr->addWidget(v.quantity);
    sr->addWidget(plus);
    g->addWidget(stepper, 0, 3, Qt::AlignHCenter);
    v.price = lineText(13, QFont::Normal, theme::kInk, w, Qt::AlignRight);
    g->addWidget(v.price, 0, 4);
    v.tax = lineText(13, QFont::Normal, theme::kGrey500, w, Qt::AlignRight);
    g->addWidget(v.tax, 0, 5);
    v.total = lineText(14, QFont::Bold, theme::kInk, w, Qt::AlignRight);
    g->addWidget(v.total, 0, 6);
    auto* close = new QToolButton(w);
    close->setIcon(lineIcon(LineIcon::Close, theme::kGrey700, 14));
    close->setFixedSize(24, 24);
    close->setAutoRaise(true);
    g->addWidget(close, 0, 7);
    // A line widget stays at its position: its buttons act on whatever line is shown there.
    connect(plus, &QToolButton::clicked, this, [this, i] { increase(i); });
    connect(minus, &QToolButton::clicked, this, [this, i] { decrease(i); });
    connect(close, &QToolButton::clicked, this, [this, i] { remove(i); });
    connect(v.quantity, &QToolButton::clicked, this, [this, i] { editQuantity(i); });
    lines_->insertWidget(i, w);
    return v;
}

namespace {

void setTextIfChanged(QLabel* label, const QString& t) {
    if (label->text() != t) label->setText(t);
}

void setColourIfChanged(QLabel* label, const QColor& colour) {
    if (label->palette().color(QPalette::WindowText) == colour) return;
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

}  // namespace

// The line widgets are kept and filled again: a scan into a long cart adds one widget instead of
// building every line anew.
void RetailCartPanel::rebuildLines() {
    rows_.clear();
    const qint64 m = MainDB(env_.configs).priceMultiplier();
    const QList<OrderItemModel>& items = scope_.data.items;
    while (lineViews_.size() > items.size()) {
        // Later: the press that changed the cart may come from a button of this line.
        QWidget* w = lineViews_.takeLast().widget;
        lines_->removeWidget(w);
        w->hide();
        w->deleteLater();
    }
    for (int i = 0; i < items.size(); ++i) {
        const OrderItemModel& line = items.at(i);
        Row row;
        row.id = line.id;
        row.quantity = line.quantity;
        const QString barcode = line.barcode.trimmed();
        const double tax = line.unitTax * line.quantity;
        row.cells = {QString::number(i + 1), line.name, barcode.isEmpty() ? QStringLiteral("—") : barcode,
                     quantityText(line.quantity), toDisplayPrice(line.price, m),
                     tax > 0 ? toDisplayPrice(tax, m) : QStringLiteral("—"), toDisplayPrice(line.total(), m)};

        if (i >= lineViews_.size()) lineViews_ << makeLine(i);
        const LineView& v = lineViews_.at(i);
        setTextIfChanged(v.number, row.cells[0]);
        setTextIfChanged(v.name, line.name);
        const QString variant = line.variantName.value_or(QString());
        setTextIfChanged(v.variant, variant);
        v.variant->setVisible(!variant.isEmpty());
        setTextIfChanged(v.barcode, row.cells[2]);
        setColourIfChanged(v.barcode, barcode.isEmpty() ? theme::kGrey500 : theme::kGrey700);
        if (v.quantity->text() != row.cells[3]) v.quantity->setText(row.cells[3]);
        setTextIfChanged(v.price, row.cells[4]);
        setTextIfChanged(v.tax, row.cells[5]);
        setColourIfChanged(v.tax, tax > 0 ? theme::kWarning : theme::kGrey500);
        setTextIfChanged(v.total, row.cells[6]);
        rows_ << row;
    }
    body_->setCurrentWidget(items.isEmpty() ? emptyPage_ : static_cast<QWidget*>(body_->widget(0)));
}

void RetailCartPanel::rebuildTotals() {
    while (QLayoutItem* item = totals_->takeAt(0)) {
        if (item->layout()) {
            while (QLayoutItem* inner = item->layout()->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item->widget();
        delete item;
    }
    totalRows_.clear();
    const qint64 m = MainDB(env_.configs).priceMultiplier();
    double subtotal = 0, tax = 0;
    for (const OrderItemModel& l : scope_.data.items) {
        subtotal += (l.price + l.kotOptionsTotal()) * l.quantity;
        tax += l.unitTax * l.quantity;
    }
    const double discount = scope_.data.discount;
    const auto addRow = [&](const QString& label, double amount, bool highlight) {
        const QString shown = toDisplayPrice(std::abs(amount) + 0.0, m);
        auto* row = new QHBoxLayout;
        const QColor ink = highlight ? theme::kFailure : theme::kGrey700;
        row->addWidget(text(label, 14, QFont::Normal, ink, this));
        row->addStretch(1);
        row->addWidget(text(shown, 14, QFont::DemiBold, highlight ? theme::kFailure : theme::kInk, this, Qt::AlignRight));
        totals_->addLayout(row);
        totalRows_ << std::pair{label, shown};
    };
    addRow(QStringLiteral("Subtotal"), subtotal, false);
    if (tax > 0) addRow(QStringLiteral("Tax"), tax, false);
    if (discount > 0) addRow(QStringLiteral("Discount"), discount, true);
    totals_->addSpacing(4);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: #E0E0E0;"));
    totals_->addWidget(divider);
    totals_->addSpacing(6);
    // What a checkout would charge: the discount never takes the total below 0.
    const double total = std::max(0.0, subtotal + tax - discount);
    auto* row = new QHBoxLayout;
    row->addWidget(text(QStringLiteral("Total"), 18, QFont::Bold, theme::kInk, this));
    row->addStretch(1);
    const QString shown = toDisplayPrice(total, m);
    row->addWidget(text(shown, 20, QFont::Bold, theme::kBrand, this, Qt::AlignRight));
    totals_->addLayout(row);
    totalRows_ << std::pair{QStringLiteral("Total"), shown};
}

QString RetailCartPanel::cell(int row, const QString& column) const {
    const int c = int(kColumns.indexOf(column));
    if (row < 0 || row >= rows_.size() || c < 0) return {};
    return rows_.at(row).cells.at(c);
}

void RetailCartPanel::increase(int row) {
    if (row < 0 || row >= rows_.size() || !scope_.actions.onUpdateQuantity) return;
    const Row r = rows_.at(row);
    scope_.actions.onUpdateQuantity(r.id, r.quantity + 1);
}

void RetailCartPanel::decrease(int row) {
    if (row < 0 || row >= rows_.size()) return;
    const Row r = rows_.at(row);
    if (r.quantity > 1) {
        if (scope_.actions.onUpdateQuantity) scope_.actions.onUpdateQuantity(r.id, r.quantity - 1);
    } else if (scope_.actions.onRemoveItem) {
        scope_.actions.onRemoveItem(r.id);
    }
}

ModalSheet* RetailCartPanel::editQuantity(int row) {
    if (row < 0 || row >= rows_.size()) return nullptr;
    const Row r = rows_.at(row);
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
    if (row < 0 || row >= rows_.size() || !scope_.actions.onRemoveItem) return;
    const Row r = rows_.at(row);
    scope_.actions.onRemoveItem(r.id);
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
