/*
 * Shows the cart of the cafeteria layout: order type cards at the top, and below them either the
 * cart lines or a "No items selected" page. State comes in through setScope(), which marks the
 * active type and builds a new row for each item. A press changes nothing in the row itself. It
 * calls one of the scope's actions with the line id and the new value, and the new figures appear
 * with the next setScope(). The quantity and price dialogs collect a number on a keypad, check it,
 * close their sheet and then call their handler.
 */
#include "screens/billing/cafeteria/cafeteria_billing_area.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "components/common/form_helpers.h"
#include "components/common/line_icons.h"
#include "components/common/modal_sheet.h"
#include "components/common/numeric_keypad.h"
#include "components/common/toast.h"
#include "components/widgets/currency.h"
#include "screens/billing/cafeteria/addon_picker.h"
#include "services/main_db.h"
#include "services/tax_configs.h"
#include "theme/theme.h"
#include "utils/business_terms.h"
#include "utils/number_format.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

// The cart header's card label: the shop's in-shop word in capitals with blanks as "-"
// (DINE-IN, IN-SHOP), its pickup word in capitals (TAKEAWAY, PICKUP), "DELIVERY".
QString cardLabel(OrderType type, const Box& configs) {
    switch (type) {
        case OrderType::DineIn: return BusinessTerms::inShopFor(configs).toUpper().replace(QLatin1Char(' '), QLatin1Char('-'));
        case OrderType::Takeaway: return BusinessTerms::pickupFor(configs).toUpper();
        // Delivery leaves the switch for the return below, which also covers a value that is no
        // enumerator.
        case OrderType::Delivery: break;
    }
    return QStringLiteral("DELIVERY");
}

const QColor kBeige{0xF6, 0xF1, 0xEA};
const QColor kAddonBlue{0x1E, 0x88, 0xE5};
const QColor kAmountGreen{0x1B, 0x5E, 0x20};

// Product and add-on names pass through here. Plain text format shows them as they are, where
// QLabel's automatic detection could treat tags in them as markup.
QLabel* plain(const QString& text, int size, int weight, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(theme::appFont(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
    return l;
}

QToolButton* stepButton(LineIcon icon, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setIcon(lineIcon(icon, theme::kInk, 16));
    b->setIconSize(QSize(16, 16));
    b->setFixedSize(34, 34);
    b->setAutoRaise(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The dialogs' two buttons: "Cancel" and "Update" with a check.
QHBoxLayout* dialogButtons(QWidget* parent, QPushButton** cancel, QPushButton** update) {
    // The row has no parent yet; the dialog's addLayout() takes it over. The buttons belong to the
    // given parent from the start and are returned through the two pointers for the dialog to
    // connect.
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    *cancel = new QPushButton(QStringLiteral("Cancel"), parent);
    *update = new QPushButton(lineIcon(LineIcon::Check, Qt::white, 18), QStringLiteral("Update"), parent);
    for (QPushButton* b : {*cancel, *update}) {
        b->setFont(theme::appFont(15, QFont::DemiBold));
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumHeight(46);
        row->addWidget(b, 1);
    }
    (*update)->setStyleSheet(theme::brandButtonStyle());
    return row;
}

// Puts a freshly made dialog into a sheet on the window of `from` and takes charge of it. Without
// a window or a sheet the dialog is deleted and null is returned, so a caller must not go on using
// its own pointer to it. Dialog can be any widget type with a setSheet() method; that call is what
// enables the dialog's buttons to close the sheet.
template <typename Dialog>
ModalSheet* showDialog(Dialog* dialog, QWidget* from) {
    QWidget* window = from ? from->window() : nullptr;
    ModalSheet* sheet = window ? showModalSheet(dialog, window, {0.5, 16, -1}) : nullptr;
    if (!sheet) {
        delete dialog;
        return nullptr;
    }
    dialog->setSheet(sheet);
    return sheet;
}

}  // namespace

// ---- header ----------------------------------------------------------------------------------

OrderTypeCard::OrderTypeCard(OrderType type, const QString& label, QWidget* parent) : QAbstractButton(parent), type_(type) {
    // The label is kept as the button's text, which paintEvent() draws and BillingHeader::labels()
    // reads back.
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(66);
    // Expanding in width with equal stretch factors lets the cards share the header's width, while
    // the height stays at 66.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// setOrderType() calls this on each card, so an unchanged card returns early and is not repainted.
void OrderTypeCard::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

QSize OrderTypeCard::sizeHint() const { return QSize(100, 66); }

void OrderTypeCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The 4 px left free at the bottom hold the selected card's shadow, which is the box moved
    // down by 2.5.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -4);
    p.setPen(Qt::NoPen);
    if (selected_) {
        p.setBrush(QColor(13, 102, 70, 60));
        p.drawRoundedRect(box.translated(0, 2.5), 12, 12);
    }
    p.setBrush(selected_ ? theme::kBrand : kBeige);
    p.drawRoundedRect(box, 12, 12);
    const QColor ink = selected_ ? QColor(Qt::white) : theme::kInk;
    const QPixmap icon = type_ == OrderType::DineIn     ? lineIconPixmap(LineIcon::Restaurant, ink, 22)
                         : type_ == OrderType::Takeaway ? lineIconPixmap(LineIcon::Bag, ink, 22)
                                                        : lineIconPixmap(LineIcon::Scooter, ink, 22);
    // Subtracting 11, half the icon's 22 px, centres it. The icon ends 31 px below the top of the
    // box, and the label's band starts at 34.
    p.drawPixmap(QPointF(box.center().x() - 11, box.top() + 9), icon);
    p.setPen(ink);
    p.setFont(theme::appFont(13, QFont::Bold));
    p.drawText(QRectF(box.left(), box.top() + 34, box.width(), 22), Qt::AlignCenter, text());
}

BillingHeader::BillingHeader(const Box& configs, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 8);
    row->setSpacing(10);
    const QList<std::pair<OrderType, QString>> types = {{OrderType::DineIn, cardLabel(OrderType::DineIn, configs)},
                                                        {OrderType::Takeaway, cardLabel(OrderType::Takeaway, configs)},
                                                        {OrderType::Delivery, cardLabel(OrderType::Delivery, configs)}};
    for (const auto& [type, label] : types) {
        auto* card = new OrderTypeCard(type, label, this);
        // The type is copied to a plain variable because a structured binding cannot be captured
        // by a lambda before C++20.
        const OrderType t = type;
        // A click only reports the type; the highlight moves when setOrderType() is called.
        // onChanged_ is read at the moment of the click, so a handler set after construction is
        // the one that runs.
        connect(card, &QAbstractButton::clicked, this, [this, t] {
            if (onChanged_) onChanged_(t);
        });
        row->addWidget(card, 1);
        cards_ << card;
    }
}

void BillingHeader::setOrderType(OrderType type) {
    for (OrderTypeCard* card : std::as_const(cards_)) card->setSelected(card->type() == type);
}

QStringList BillingHeader::labels() const {
    QStringList out;
    for (const OrderTypeCard* card : cards_) out << card->text();
    return out;
}

// ---- one line --------------------------------------------------------------------------------

void TapRow::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // Only a left button released inside the row counts as a tap, so moving off the row before
    // letting go cancels it.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit tapped();
}

// Unit price plus chosen add-ons, with the unit tax on top when prices are tax inclusive. In minor
// units, a price of 1000 with 200 of add-ons and 50 tax gives 1250 inclusive and 1200 otherwise.
double BillingListItem::unitAmount(const OrderItemModel& line, bool inclusive) {
    return line.price + line.kotOptionsTotal() + (inclusive ? line.unitTax : 0);
}

// The unit amount times the quantity: 2 units at 1000 with 200 of add-ons and 50 tax each give
// 2500 inclusive and 2400 otherwise. Nothing is rounded here, so a fractional quantity can leave a
// fraction of a minor unit.
double BillingListItem::lineAmount(const OrderItemModel& line, bool inclusive) {
    return (line.price + line.kotOptionsTotal()) * line.quantity + (inclusive ? line.unitTax * line.quantity : 0);
}

// Builds the row from the line, its product and the actions. product is empty when the scope's
// product list has no match for the line, and the row then shows its number instead of the add-on
// button.
BillingListItem::BillingListItem(const BillingLayoutEnvironment& env, const OrderItemModel& line,
                                 const std::optional<POSProduct>& product, int index, const BillingLayoutActions& actions,
                                 QWidget* parent)
    : QWidget(parent), env_(env), line_(line), product_(product), actions_(actions) {
    setObjectName(QStringLiteral("cafeteriaCartLine"));
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // it draw the white fill and the bottom border.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#cafeteriaCartLine { background: white; border-bottom: 1px solid #EEEEEE; }"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);

    // The indicator.
    if (product_ && !product_->productAddons.isEmpty()) {
        // Once add-ons are chosen, the button changes from the tune icon on the brand colour to
        // the edit icon on the failure colour.
        const bool chosen = !line_.kotOptions.isEmpty();
        addonButton_ = new QToolButton(this);
        addonButton_->setObjectName(QStringLiteral("cafeteriaAddonButton"));
        addonButton_->setIcon(lineIcon(chosen ? LineIcon::EditNote : LineIcon::Tune, Qt::white, 18));
        addonButton_->setIconSize(QSize(18, 18));
        addonButton_->setFixedSize(34, 34);
        addonButton_->setCursor(Qt::PointingHandCursor);
        addonButton_->setAccessibleName(QStringLiteral("Addons"));
        addonButton_->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 8px; }")
                                        .arg(chosen ? theme::kFailure.name() : theme::kBrand.name()));
        connect(addonButton_, &QToolButton::clicked, this, &BillingListItem::openAddons);
        row->addWidget(addonButton_, 0, Qt::AlignVCenter);
    } else {
        // index counts from 0, so the first line shows 1. Rows with an add-on button show no
        // number but are still counted, so the numbers can skip.
        number_ = plain(QString::number(index + 1), 13, QFont::Bold, Qt::white, this);
        number_->setAlignment(Qt::AlignCenter);
        number_->setFixedSize(28, 28);
        // This replaces the style sheet set by plain(), so the text colour has to be given again.
        number_->setStyleSheet(QStringLiteral("color: white; background: #9E9E9E; border-radius: 6px;"));
        row->addWidget(number_, 0, Qt::AlignVCenter);
    }

    // The middle column.
    const bool inclusive = env_.taxes.isInclusive();
    const qint64 multiplier = MainDB(env_.configs).priceMultiplier();
    auto* middle = new QVBoxLayout;
    middle->setSpacing(3);
    name_ = plain(line_.name, 15, QFont::Bold, theme::kInk, this);
    // The Ignored policy lets the layout make the label narrower than its text, down to these 40
    // px. The name itself is cut at a fixed 230 px, not at the label's real width, and the tooltip
    // keeps it in full.
    name_->setMinimumWidth(40);
    name_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    name_->setText(QFontMetrics(name_->font()).elidedText(line_.name, Qt::ElideRight, 230));
    name_->setToolTip(line_.name);
    middle->addWidget(name_);
    if (!line_.kotOptionNames.isEmpty()) {
        // QMap returns its values in key order, so the names are listed by add-on id and not in
        // the order in which they were chosen.
        addons_ = plain(QStringLiteral("+ ") + QStringList(line_.kotOptionNames.values()).join(QStringLiteral(", ")), 13,
                        QFont::DemiBold, kAddonBlue, this);
        addons_->setWordWrap(true);
        middle->addWidget(addons_);
    }
    // Plain text labels ignore mouse events, so a press on the unit price or the quantity text is
    // passed up to this row.
    priceRow_ = new TapRow(this);
    priceRow_->setCursor(Qt::PointingHandCursor);
    auto* price = new QHBoxLayout(priceRow_);
    price->setContentsMargins(0, 0, 0, 0);
    price->setSpacing(0);
    unit_ = plain(displayAmount(unitAmount(line_, inclusive), multiplier), 13, QFont::DemiBold, theme::kInk, priceRow_);
    times_ = plain(QStringLiteral(" x ") + formatNumberToFixed(line_.quantity) + QStringLiteral(" = "), 13, QFont::Normal,
                   theme::kGrey500, priceRow_);
    amount_ = new Currency(&env_.configs, priceRow_);
    amount_->setColor(kAmountGreen);
    amount_->setFontSize(13);
    amount_->setFontWeight(QFont::Bold);
    amount_->setAmount(lineAmount(line_, inclusive));
    price->addWidget(unit_);
    price->addWidget(times_);
    price->addWidget(amount_);
    price->addStretch(1);
    connect(priceRow_, &TapRow::tapped, this, &BillingListItem::tapPrice);
    middle->addWidget(priceRow_);
    row->addLayout(middle, 1);

    // The stepper.
    auto* stepper = new QWidget(this);
    stepper->setObjectName(QStringLiteral("cafeteriaStepper"));
    stepper->setAttribute(Qt::WA_StyledBackground);
    stepper->setStyleSheet(QStringLiteral("#cafeteriaStepper { background: #FAFAFA; border: 1px solid #E0E0E0; border-radius: 8px; }"
                                          " QToolButton { border: none; }"));
    auto* steps = new QHBoxLayout(stepper);
    steps->setContentsMargins(1, 1, 1, 1);
    steps->setSpacing(0);
    minus_ = stepButton(LineIcon::Minus, stepper);
    plus_ = stepButton(LineIcon::Plus, stepper);
    // The stepper shows whole units: a quantity of 2.5 appears as 2, while plus and minus still
    // count from 2.5.
    quantity_ = new QPushButton(QString::number(qint64(std::trunc(line_.quantity))), stepper);
    quantity_->setFlat(true);
    quantity_->setFixedSize(40, 34);
    quantity_->setCursor(Qt::PointingHandCursor);
    quantity_->setFont(theme::appFont(15, QFont::Bold));
    quantity_->setStyleSheet(QStringLiteral("QPushButton { border: none; border-left: 1px solid #E0E0E0;"
                                            " border-right: 1px solid #E0E0E0; border-radius: 0; background: transparent; }"));
    steps->addWidget(minus_);
    steps->addWidget(quantity_);
    steps->addWidget(plus_);
    row->addWidget(stepper, 0, Qt::AlignVCenter);

    // The handlers work with the id and quantity the row was built with. The row therefore has to
    // be rebuilt after a change before the next step can count from the new quantity.
    const QString id = line_.id;
    const double quantity = line_.quantity;
    connect(minus_, &QToolButton::clicked, this, [this, id, quantity] {
        const BillingLayoutActions a = actions_;  // this line may be rebuilt by the call
        // A quantity of 2 is updated to 1, but from 1 or less the line is removed, so this button
        // does not ask for a quantity of 0 or below.
        if (quantity > 1) {
            if (a.onUpdateQuantity) a.onUpdateQuantity(id, quantity - 1);
        } else if (a.onRemoveItem) {
            a.onRemoveItem(id);
        }
    });
    connect(plus_, &QToolButton::clicked, this, [this, id, quantity] {
        const BillingLayoutActions a = actions_;
        if (a.onUpdateQuantity) a.onUpdateQuantity(id, quantity + 1);
    });
    connect(quantity_, &QPushButton::clicked, this, [this, id, quantity] {
        // The dialog's callback gets its own copies of the action and the id instead of `this`,
        // because the dialog can stay open longer than the row, which setScope() deletes.
        const auto update = actions_.onUpdateQuantity;
        showDialog(new UpdateQuantityDialog(quantity, [update, id](double q) {
                       if (update) update(id, q);
                   }),
                   this);
    });
}

QString BillingListItem::unitText() const { return unit_->text(); }
QString BillingListItem::timesText() const { return times_->text(); }
QString BillingListItem::amountText() const { return amount_->amountText(); }

void BillingListItem::tapPrice() {
    // The setting is looked up on each tap and not when the row is built, so rows already on
    // screen follow a change of it.
    if (!PriceDiscountConfigs::allowManualPriceChange(env_.configs)) {
        snack(QStringLiteral("Manual price change is not allowed"), theme::kFailure, std::nullopt, this);
        return;
    }
    const qint64 multiplier = MainDB(env_.configs).priceMultiplier();
    // The dialog starts from the unit price without add-ons, so it can differ from the figure in
    // the row. With inclusive prices, 1000 plus 50 tax and 200 of add-ons starts at 1050 while the
    // row shows 1250.
    const double start = line_.price + (env_.taxes.isInclusive() ? line_.unitTax : 0);
    const QString id = line_.id;
    // The action receives minor units as entered. No tax is taken off here, so with inclusive
    // prices the amount still contains it. Capturing copies keeps the callback independent of this
    // row.
    const auto update = actions_.onUpdatePrice;
    showDialog(new UpdatePriceDialog(toDisplayPrice(start, multiplier), MainDB(env_.configs).currency(), multiplier,
                                     [update, id](double minor) {
                                         if (update) update(id, minor);
                                     }),
               this);
}

void BillingListItem::openAddons() {
    // The button leading here exists only when product_ is set; the check keeps the dereference
    // below valid for other callers.
    if (!product_) return;
    showAddonPicker(this, line_, *product_, env_.configs, actions_);
}

// ---- the list --------------------------------------------------------------------------------

CafeteriaBillingArea::CafeteriaBillingArea(const BillingLayoutEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
    setObjectName(QStringLiteral("cafeteriaBillingArea"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new BillingHeader(env_.configs, this);
    column->addWidget(header_);
    auto* holder = new QWidget(this);
    body_ = new QStackedLayout(holder);
    scroll_ = new QScrollArea(holder);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* listHolder = new QWidget(scroll_);
    listHolder->setObjectName(QStringLiteral("cafeteriaCartList"));
    listHolder->setStyleSheet(QStringLiteral("#cafeteriaCartList { background: white; }"));
    list_ = new QVBoxLayout(listHolder);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(0);
    // The stretch stays the last entry of the list. setScope() inserts the rows ahead of it, which
    // keeps a short cart at the top instead of spreading it over the height.
    list_->addStretch(1);
    scroll_->setWidget(listHolder);
    emptyPage_ = new QWidget(holder);
    auto* emptyColumn = new QVBoxLayout(emptyPage_);
    emptyColumn->setAlignment(Qt::AlignCenter);
    auto* circle = new QLabel(emptyPage_);
    circle->setFixedSize(84, 84);
    circle->setAlignment(Qt::AlignCenter);
    circle->setPixmap(lineIconPixmap(LineIcon::Bag, theme::kGrey500, 40));
    // The radius is half of the 84 px size, which turns the square label into a circle.
    circle->setStyleSheet(QStringLiteral("background: #F5F5F5; border-radius: 42px;"));
    emptyText_ = plain(QStringLiteral("No items selected"), 15, QFont::DemiBold, theme::kGrey500, emptyPage_);
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(circle, 0, Qt::AlignHCenter);
    emptyColumn->addSpacing(10);
    emptyColumn->addWidget(emptyText_);
    // The first page added becomes the current one, so showsEmpty() is false until setScope() has
    // been called with an empty cart.
    body_->addWidget(scroll_);
    body_->addWidget(emptyPage_);
    column->addWidget(holder, 1);
}

// Searches from the front and returns a copy of the first match. Products without an id are
// skipped. nullopt is an ordinary result for a line whose product is not in the list; that line
// just goes without an add-on button.
std::optional<POSProduct> CafeteriaBillingArea::findProduct(const QList<POSProduct>& products, const QString& productId) {
    for (const POSProduct& p : products) {
        if (p.id && *p.id == productId) return p;
    }
    return std::nullopt;
}

bool CafeteriaBillingArea::showsEmpty() const { return body_->currentWidget() == emptyPage_; }

// Replaces what is shown with the given scope. Rows are neither compared nor reused, so even a
// call with the same items makes new ones, and pointers obtained from earlier rows must not be
// kept across it.
void CafeteriaBillingArea::setScope(const BillingLayoutScope& scope) {
    header_->setOrderType(scope.data.orderType);
    header_->setOnOrderTypeChanged(scope.actions.onOrderTypeChanged);
    // The lines are made again: the old ones may still be handling the press that got us here.
    for (BillingListItem* item : std::as_const(items_)) {
        // deleteLater() takes effect once control is back in the event loop. Until then the old
        // rows are still in the layout, and hiding them keeps them from showing beside the new
        // ones.
        item->hide();
        item->deleteLater();
    }
    items_.clear();
    int index = 0;
    for (const OrderItemModel& line : scope.data.items) {
        auto* item = new BillingListItem(env_, line, findProduct(scope.data.products, line.productId), index, scope.actions,
                                         list_->parentWidget());
        // Inserting from position 0 puts the new rows in cart order, ahead of the hidden old rows
        // and the final stretch.
        list_->insertWidget(index++, item);
        items_ << item;
    }
    body_->setCurrentWidget(items_.isEmpty() ? emptyPage_ : static_cast<QWidget*>(scroll_));
}

// ---- dialogs ---------------------------------------------------------------------------------

UpdateQuantityDialog::UpdateQuantityDialog(double quantity, std::function<void(double)> onUpdate, QWidget* parent)
    : QWidget(parent), onUpdate_(std::move(onUpdate)) {
    setObjectName(QStringLiteral("updateQuantityDialog"));
    setFixedWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 20, 22, 20);
    column->setSpacing(14);
    column->addWidget(plain(QStringLiteral("Update Quantity"), 19, QFont::Bold, theme::kInk, this));
    // The field starts with the whole part of the quantity, and submit() reads this text, not the
    // number passed in.
    field_ = new QLineEdit(QString::number(qint64(std::trunc(quantity))), this);
    // A read-only field takes no keyboard typing; the number is entered through the keypad, which
    // is given the field.
    field_->setReadOnly(true);
    field_->addAction(lineIcon(LineIcon::Cart, theme::kGrey700, 18), QLineEdit::LeadingPosition);
    field_->setFont(theme::appFont(17, QFont::DemiBold));
    column->addWidget(inputFieldDecoration(field_, QStringLiteral("Quantity")));
    keypad_ = new NumericKeypad(field_, this);
    keypad_->replaceOnNextKey();  // what is typed replaces the shown quantity
    column->addWidget(keypad_, 0, Qt::AlignHCenter);
    column->addLayout(dialogButtons(this, &cancel_, &update_));
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (sheet_) sheet_->close();
    });
    connect(update_, &QPushButton::clicked, this, &UpdateQuantityDialog::submit);
}

// Empty text, text that is no number, infinity, NaN, 0 and negative numbers are ignored and leave
// the dialog open. A line therefore cannot be removed by entering 0 here; the row's minus button
// does that.
void UpdateQuantityDialog::submit() {
    bool ok = false;
    const double value = field_->text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value) || value <= 0) return;
    // The handler is copied before the sheet closes, so the call afterwards does not rely on this
    // dialog still existing.
    const auto update = onUpdate_;
    if (sheet_) sheet_->close();
    if (update) update(value);
}

// The two directions use different units: startText is already in display units, while onUpdate
// receives minor units. The multiplier is kept for the conversion in submit().
UpdatePriceDialog::UpdatePriceDialog(const QString& startText, const QString& currency, qint64 multiplier,
                                     std::function<void(double)> onUpdate, QWidget* parent)
    : QWidget(parent), multiplier_(multiplier), onUpdate_(std::move(onUpdate)) {
    setObjectName(QStringLiteral("updatePriceDialog"));
    setFixedWidth(420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 20, 22, 20);
    column->setSpacing(14);
    column->addWidget(plain(QStringLiteral("Update Price"), 19, QFont::Bold, theme::kInk, this));
    auto* fieldRow = new QWidget(this);
    auto* row = new QHBoxLayout(fieldRow);
    row->setContentsMargins(0, 0, 0, 0);
    auto* sign = new CurrencySign(fieldRow);
    sign->setCode(currency);
    sign->setSignSize(18);
    field_ = new QLineEdit(startText, fieldRow);
    field_->setReadOnly(true);
    field_->setFont(theme::appFont(17, QFont::DemiBold));
    row->addWidget(sign);
    row->addWidget(field_, 1);
    column->addWidget(plain(QStringLiteral("New Price"), 13, QFont::DemiBold, theme::kGrey700, this));
    column->addWidget(fieldRow);
    field_->setAccessibleName(QStringLiteral("New Price"));
    keypad_ = new NumericKeypad(field_, this);
    column->addWidget(keypad_, 0, Qt::AlignHCenter);
    column->addLayout(dialogButtons(this, &cancel_, &update_));
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (sheet_) sheet_->close();
    });
    connect(update_, &QPushButton::clicked, this, &UpdatePriceDialog::submit);
}

void UpdatePriceDialog::submit() {
    const QString text = field_->text().trimmed().remove(QLatin1Char(','));
    bool ok = false;
    const double value = text.toDouble(&ok);
    // Unlike in the quantity dialog, 0 is accepted, so a line can be given a price of nothing.
    // Other unusable input leaves the dialog open and the price unchanged.
    if (!ok || !std::isfinite(value) || value < 0) return;
    // value serves only the check above. The amount handed on is parsed again from the text, using
    // the multiplier to get minor units.
    const double minor = double(parseDisplayAmountToMinorUnits(text, multiplier_));
    const auto update = onUpdate_;
    if (sheet_) sheet_->close();
    if (update) update(minor);
}

}  // namespace kelvora::app
