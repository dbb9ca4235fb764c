/*
 * Builds a plain billing view from a product list, a cart column and an action bar, plus a small
 * overlay that counts cart lines. The widgets are created once in the constructors, and setScope
 * then fills in their texts from the scope it is given. The main view keeps a copy of that scope,
 * and its click handlers look up products and callbacks there at the moment of the click. A new
 * scope therefore changes what the buttons do without any reconnecting. Each constructor ends with
 * setScope, which needs the labels and lists to exist already.
 */
#include "screens/billing/layout/cart_stand_in.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/records/order_calculation.h"
#include "screens/billing/cafeteria_action_bar.h"
#include "services/main_db.h"
#include "theme/theme.h"
#include "screens/billing/order_kind_terms.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

QPushButton* smallButton(const QString& label, QWidget* parent, std::function<void()> action) {
    auto* b = new QPushButton(label, parent);
    b->setFont(theme::appFont(14, QFont::DemiBold));
    b->setCursor(Qt::PointingHandCursor);
    // `parent` is the connection's context, so the connection ends when it is destroyed. An empty
    // action makes the click do nothing.
    QObject::connect(b, &QPushButton::clicked, parent, [action = std::move(action)] {
        if (action) action();
    });
    return b;
}

QLabel* heading(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // Without this, QLabel would guess the format and could render a title containing markup as
    // rich text.
    l->setTextFormat(Qt::PlainText);
    l->setFont(theme::appFont(17, QFont::Bold));
    return l;
}

}  // namespace

CartStandIn::CartStandIn(const QString& title, const BillingLayoutEnvironment& env, const BillingLayoutScope& scope,
                         QWidget* parent)
    : BillingLayoutView(parent), title_(title), env_(env) {
    setObjectName(QStringLiteral("cartStandIn"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* body = new QWidget(this);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(16, 16, 16, 16);
    grid->setHorizontalSpacing(16);

    grid->addWidget(heading(title + QStringLiteral(" · Products"), body), 0, 0);
    products_ = new QListWidget(body);
    products_->setFont(theme::appFont(15));
    grid->addWidget(products_, 1, 0, 2, 1);
    // setScope adds one item per product in list order, so the item's row is also the product's
    // index in the stored scope.
    connect(products_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        const int row = products_->row(item);
        if (row >= 0 && row < scope_.data.products.size() && scope_.actions.onAddProduct) {
            const POSProduct product = scope_.data.products.at(row);  // the scope may change while it runs
            scope_.actions.onAddProduct(product);
        }
    });

    grid->addWidget(heading(QStringLiteral("Cart"), body), 0, 1);
    auto* cart = new QWidget(body);
    auto* cartColumn = new QVBoxLayout(cart);
    cartColumn->setContentsMargins(0, 0, 0, 0);
    details_ = new QLabel(cart);
    details_->setTextFormat(Qt::PlainText);
    details_->setWordWrap(true);
    details_->setFont(theme::appFont(14));
    lines_ = new QListWidget(cart);
    lines_->setFont(theme::appFont(15));
    cartColumn->addWidget(details_);
    cartColumn->addWidget(lines_, 1);
    auto* buttons = new QGridLayout;
    // Turns a pointer to one of the argument-free actions into a click handler. The member is
    // resolved on each click, and the function is copied before the call because it may lead to
    // setScope, which replaces the stored actions while the function is still running.
    const auto act = [this](auto member) {
        return [this, member] {
            const auto f = scope_.actions.*member;
            if (f) f();
        };
    };
    buttons->addWidget(smallButton(QStringLiteral("Customer"), cart, act(&BillingLayoutActions::onSelectCustomer)), 0, 0);
    buttons->addWidget(smallButton(shopTableWord(env_.configs), cart, act(&BillingLayoutActions::onSelectTable)), 0, 1);
    buttons->addWidget(smallButton(QStringLiteral("Notes"), cart, act(&BillingLayoutActions::onEditNotes)), 0, 2);
    int column = 0;
    for (OrderType type : {OrderType::DineIn, OrderType::Takeaway, OrderType::Delivery}) {
        buttons->addWidget(smallButton(orderKindLabel(orderTypeName(type), env_.configs), cart,
                                       [this, type] {
                                           // This action takes the order type, which a handler
                                           // from `act` cannot pass, so each button captures its
                                           // own type by value.
                                           if (scope_.actions.onOrderTypeChanged) scope_.actions.onOrderTypeChanged(type);
                                       }),
                           1, column++);
    }
    buttons->addWidget(smallButton(QStringLiteral("Clear"), cart, act(&BillingLayoutActions::onClearOrder)), 2, 0);
    auto* checkout = smallButton(QStringLiteral("Checkout"), cart, act(&BillingLayoutActions::onCheckout));
    checkout->setStyleSheet(theme::brandButtonStyle());
    buttons->addWidget(checkout, 2, 1, 1, 2);
    cartColumn->addLayout(buttons);
    grid->addWidget(cart, 1, 1, 2, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    // Both columns span rows 1 and 2, so these two rows take the spare height and the heading row
    // keeps its own.
    grid->setRowStretch(1, 1);
    grid->setRowStretch(2, 1);
    outer->addWidget(body, 1);
    bar_ = new CafeteriaActionBar(env_, this);
    outer->addWidget(bar_);
    // Must stay last, since it writes to the widgets made above. The stored scope is still a
    // default one here, and `scopes_` at 0 forces the first fill of the products.
    setScope(scope);
}

void CartStandIn::setScope(const BillingLayoutScope& scope) {
    // Compares the list's data pointer and size instead of its products, which is cheap for a long
    // catalogue. Qt lists share their data until one is modified, and `scope_` holds a share, so
    // an edited copy gets a new address. This has to run before `scope_` is overwritten.
    const bool productsChanged = scopes_ == 0 || scope.data.products.constData() != scope_.data.products.constData() ||
                                 scope.data.products.size() != scope_.data.products.size();
    scope_ = scope;
    ++scopes_;
    const qint64 multiplier = MainDB(env_.configs).priceMultiplier();
    if (productsChanged) {
        products_->clear();
        for (const POSProduct& p : scope_.data.products) {
            // The row shows the price of the variant that resolveProductVariant picks; a missing
            // price is shown as zero.
            const POSProductVariant v = resolveProductVariant(p);
            products_->addItem(p.name + QStringLiteral("  —  ") + displayAmount(v.sellingPrice.value_or(0), multiplier));
        }
    }
    lines_->clear();
    for (const OrderItemModel& line : scope_.data.items) {
        QString name = line.name;
        // The variant is added only when it says something new: "Tea" with variant "Large" becomes
        // "Tea (Large)", while "Tea" with variant "Tea" stays "Tea".
        if (line.variantName && !line.variantName->isEmpty() && *line.variantName != line.name) {
            name += QStringLiteral(" (") + *line.variantName + QStringLiteral(")");
        }
        // The 'g' format with six digits drops trailing zeros, so 2.0 reads "2" and 0.25 reads
        // "0.25". Passing all three strings in one arg() call keeps a "%1" inside a product name
        // from being replaced.
        lines_->addItem(QStringLiteral("%1 × %2  —  %3")
                            .arg(QString::number(line.quantity, 'g', 6), name, displayAmount(line.total(), multiplier)));
    }
    // Only the facts that are present go into the list, so the joined text has no empty gaps
    // between separators.
    QStringList facts;
    const BillingLayoutData& d = scope_.data;
    facts << orderKindLabel(orderTypeName(d.orderType), env_.configs);
    if (d.customer) {
        // A customer without a full name is shown by phone number.
        const QString who = !d.customer->fullName.isEmpty() ? d.customer->fullName : d.customer->phone;
        facts << QStringLiteral("Customer: ") + who;
    }
    if (d.selectedTable) {
        facts << shopTableWord(env_.configs) + QStringLiteral(": ") +
                     d.selectedTable->name.value_or(d.selectedTable->tableNumber);
    }
    if (!d.notes.isEmpty()) facts << QStringLiteral("Notes: ") + d.notes;
    details_->setText(facts.join(QStringLiteral("  ·  ")));
}

CartDrawerStandIn::CartDrawerStandIn(const BillingLayoutScope& scope, QWidget* parent) : BillingLayoutView(parent) {
    setObjectName(QStringLiteral("cartDrawerStandIn"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 24, 110);
    // The stretch takes the spare height above the badge, which with the margins puts it 24 pixels
    // from the right edge and 110 from the bottom.
    column->addStretch(1);
    badge_ = new QLabel(this);
    badge_->setTextFormat(Qt::PlainText);
    badge_->setFont(theme::appFont(14, QFont::Bold));
    badge_->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 14px; padding: 6px 14px;")
                              .arg(theme::kBrand.name()));
    column->addWidget(badge_, 0, Qt::AlignRight);
    setScope(scope);
}

void CartDrawerStandIn::setScope(const BillingLayoutScope& scope) {
    // Counts lines, not quantities: one line of three coffees adds 1. Nothing of the scope is
    // kept.
    badge_->setText(QStringLiteral("Cart: %1 line(s)").arg(scope.data.items.size()));
}

}  // namespace kelvora::app
