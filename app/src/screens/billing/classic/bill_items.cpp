/*
 * Shows the cart as a striped seven-column table with a summary section under it, and turns
 * presses on a row's stepper into calls to the cart's owner. A new cart comes in through setCart,
 * which stores the lines and callbacks, rebuilds every row and then passes the same lines to the
 * summary. The buttons never change the stored lines: they report a line id with the wanted
 * quantity, and the table shows the result once setCart is called again. Cell texts can also be
 * read back, worked out from the stored lines and not from the widgets.
 */
#include "screens/billing/classic/bill_items.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QStackedLayout>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/common/line_icons.h"
#include "components/widgets/currency.h"
#include "screens/billing/classic/billing_summary.h"
#include "screens/billing/layout/update_quantity_dialog.h"
#include "services/main_db.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

// The order here fixes the column numbers used elsewhere: the width list in the constructor, the
// cells filled in rebuild and the cases in cell. A heading added without a matching width would
// make the width loop read past the end of its array.
const QStringList kHeadings = {QStringLiteral("Sl."),   QStringLiteral("Barcode"), QStringLiteral("Name"), QStringLiteral("Qty"),
                               QStringLiteral("Price"), QStringLiteral("VAT"),     QStringLiteral("Total")};
// Must stay the index of "Qty" in kHeadings.
constexpr int kQtyColumn = 3;

// Enabled is the only flag set, so the cell can be neither selected nor edited. The tooltip gives
// the full text when the column is too narrow for it.
QTableWidgetItem* textItem(const QString& text, Qt::Alignment align = Qt::AlignLeft) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled);
    item->setTextAlignment(int(align | Qt::AlignVCenter));
    item->setToolTip(text);
    return item;
}

}  // namespace

BillItems::BillItems(const BillingLayoutEnvironment& env, QWidget* parent) : QWidget(parent), env_(env) {
    setObjectName(QStringLiteral("billItems"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("billTableBox"));
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#billTableBox { background: white; border-radius: 12px; }"));
    // Stacks the table and the "No items added yet" page; rebuild picks which of the two is
    // visible.
    body_ = new QStackedLayout(box);
    table_ = new QTableWidget(0, kHeadings.size(), box);
    table_->setObjectName(QStringLiteral("billTable"));
    table_->setHorizontalHeaderLabels(kHeadings);
    table_->verticalHeader()->hide();
    table_->setShowGrid(false);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->verticalHeader()->setDefaultSectionSize(48);
    QHeaderView* header = table_->horizontalHeader();
    header->setFixedHeight(40);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setFont(theme::appFont(13, QFont::Bold));
    header->setStyleSheet(QStringLiteral("QHeaderView::section { background: %1; color: white; border: none; padding: 0 8px; }")
                              .arg(theme::kBrand.name()));
    header->setSectionResizeMode(QHeaderView::Interactive);
    // Total takes the width left over by the six columns before it, which start at 48 + 130 + 150
    // + 190 + 100 + 90 = 708 pixels.
    header->setStretchLastSection(true);
    const int widths[] = {48, 130, 150, 190, 100, 90, 110};
    for (int i = 0; i < kHeadings.size(); ++i) table_->setColumnWidth(i, widths[i]);
    table_->setStyleSheet(QStringLiteral("QTableWidget { background: white; border-top-left-radius: 12px; }"
                                         " QTableWidget::item { padding: 0 8px; color: #1A1C1B; }"));
    emptyPage_ = new QWidget(box);
    auto* ec = new QVBoxLayout(emptyPage_);
    ec->setAlignment(Qt::AlignCenter);
    empty_ = new QLabel(QStringLiteral("No items added yet"), emptyPage_);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setFont(theme::appFont(15, QFont::DemiBold));
    empty_->setStyleSheet(QStringLiteral("color: #9E9E9E;"));
    ec->addWidget(empty_);
    body_->addWidget(table_);
    body_->addWidget(emptyPage_);
    body_->setCurrentWidget(emptyPage_);
    column->addWidget(box, 1);
    section_ = new BillingSummarySection(env_, this);
    column->addWidget(section_);
}

// The lines must be stored before rebuild, which reads them. The clear callback is not kept here
// but moved on to the summary section; the other two may be empty, in which case the buttons do
// nothing.
void BillItems::setCart(const QList<OrderItemModel>& items, std::function<void(const QString&, double)> onUpdateQuantity,
                        std::function<void(const QString&)> onRemoveItem, std::function<void()> onClearOrder) {
    items_ = items;
    onUpdateQuantity_ = std::move(onUpdateQuantity);
    onRemoveItem_ = std::move(onRemoveItem);
    rebuild();
    section_->setCart(items_, std::move(onClearOrder));
}

void BillItems::rebuild() {
    // The stepper that was pressed may belong to a row being replaced: its widgets go later.
    for (int r = 0; r < table_->rowCount(); ++r) {
        if (QWidget* w = table_->cellWidget(r, kQtyColumn)) {
            table_->removeCellWidget(r, kQtyColumn);
            // Deletion waits for the event loop, so hiding takes the old stepper off the screen at
            // once.
            w->hide();
            w->deleteLater();
        }
        for (int c : {4, 5, 6}) {
            if (QWidget* w = table_->cellWidget(r, c)) {
                table_->removeCellWidget(r, c);
                w->deleteLater();
            }
        }
    }
    // Comes after the loop above, which needs the old row count to reach every old cell widget.
    table_->setRowCount(int(items_.size()));
    for (int i = 0; i < items_.size(); ++i) {
        const OrderItemModel& line = items_.at(i);
        const QBrush ground = i % 2 == 1 ? QBrush(QColor(0xEE, 0xEE, 0xEE)) : QBrush(Qt::white);
        // setItem gives the item to the table, which deletes the one it replaces.
        const auto put = [&](int c, QTableWidgetItem* item) {
            item->setBackground(ground);
            table_->setItem(i, c, item);
        };
        put(0, textItem(QString::number(i + 1)));
        QTableWidgetItem* barcode = textItem(line.barcode);
        barcode->setFont(theme::appFont(11));
        put(1, barcode);
        put(2, textItem(line.name));
        // The blank items carry the stripe colour into the four cells that get widgets on top.
        put(kQtyColumn, textItem(QString()));
        put(4, textItem(QString()));
        put(5, textItem(QString()));
        put(6, textItem(QString()));

        auto* cellHolder = new QWidget;
        auto* cr = new QHBoxLayout(cellHolder);
        cr->setContentsMargins(6, 0, 6, 0);
        cr->setSpacing(6);
        auto* stepper = new QWidget(cellHolder);
        stepper->setObjectName(QStringLiteral("classicStepper"));
        stepper->setAttribute(Qt::WA_StyledBackground);
        stepper->setFixedHeight(35);
        stepper->setStyleSheet(QStringLiteral("#classicStepper { background: white; border: 1px solid #BDBDBD; border-radius: 8px; }"));
        auto* sr = new QHBoxLayout(stepper);
        sr->setContentsMargins(2, 0, 2, 0);
        sr->setSpacing(0);
        auto* minus = new QToolButton(stepper);
        minus->setIcon(lineIcon(LineIcon::Minus, theme::kInk, 14));
        minus->setFixedSize(30, 31);
        minus->setAutoRaise(true);
        auto* qty = new QToolButton(stepper);
        qty->setText(UpdateQuantityDialogWidget::quantityText(line.quantity));
        qty->setFont(theme::appFont(13, QFont::Bold));
        qty->setAutoRaise(true);
        qty->setMinimumWidth(44);
        qty->setCursor(Qt::PointingHandCursor);
        auto* plus = new QToolButton(stepper);
        plus->setIcon(lineIcon(LineIcon::Plus, theme::kInk, 14));
        plus->setFixedSize(30, 31);
        plus->setAutoRaise(true);
        sr->addWidget(minus);
        sr->addWidget(qty);
        sr->addWidget(plus);
        cr->addWidget(stepper);
        auto* unit = new QLabel(line.unit, cellHolder);
        // Keeps a unit that contains markup characters shown as typed.
        unit->setTextFormat(Qt::PlainText);
        unit->setStyleSheet(QStringLiteral("color: #9E9E9E; background: transparent;"));
        cr->addWidget(unit);
        cr->addStretch(1);
        table_->setCellWidget(i, kQtyColumn, cellHolder);
        // The handlers hold the row number, not the line. That stays right because each new cart
        // replaces all the rows together with their buttons.
        connect(minus, &QToolButton::clicked, this, [this, i] { decrease(i); });
        connect(plus, &QToolButton::clicked, this, [this, i] { increase(i); });
        connect(qty, &QToolButton::clicked, this, [this, i] { editQuantity(i); });

        // Same order as columns 4 to 6. The VAT column shows the tax of one unit, not multiplied
        // by the quantity.
        const double amounts[] = {line.price, line.unitTax, line.total()};
        for (int k = 0; k < 3; ++k) {
            auto* money = new Currency(&env_.configs);
            // Adding 0.0 turns a negative zero into a plain zero, so that no minus sign can come
            // from it.
            money->setAmount(amounts[k] + 0.0);
            money->setColor(theme::kInk);
            money->setContentsMargins(8, 0, 8, 0);
            table_->setCellWidget(i, 4 + k, money);
        }
    }
    body_->setCurrentWidget(items_.isEmpty() ? emptyPage_ : static_cast<QWidget*>(table_));
}

// Gives an empty string for a row outside the cart or an unknown heading, for which indexOf
// returns -1. Rows count from 0, so "Sl." of row 0 is "1".
QString BillItems::cell(int row, const QString& heading) const {
    const int c = int(kHeadings.indexOf(heading));
    if (row < 0 || row >= items_.size() || c < 0) return {};
    const OrderItemModel& line = items_.at(row);
    const qint64 m = MainDB(env_.configs).priceMultiplier();
    switch (c) {
        case 0: return QString::number(row + 1);
        case 1: return line.barcode;
        case 2: return line.name;
        case 3: return UpdateQuantityDialogWidget::quantityText(line.quantity);
        case 4: return displayAmount(line.price, m);
        case 5: return displayAmount(line.unitTax, m);
        case 6: return displayAmount(line.total(), m);
    }
    return {};
}

// Passes the new quantity, not the difference: 2.5 becomes 3.5. The line is copied because the
// callback may lead back to setCart, which replaces the list while the id is still in use.
void BillItems::increase(int row) {
    if (row < 0 || row >= items_.size() || !onUpdateQuantity_) return;
    const OrderItemModel line = items_.at(row);
    onUpdateQuantity_(line.id, line.quantity + 1);
}

// Steps down only from above 1 and otherwise asks for removal: 2 becomes 1 and 1.5 becomes 0.5,
// while a line at 1 or 0.5 is removed.
void BillItems::decrease(int row) {
    if (row < 0 || row >= items_.size()) return;
    const OrderItemModel line = items_.at(row);
    if (line.quantity > 1) {
        if (onUpdateQuantity_) onUpdateQuantity_(line.id, line.quantity - 1);
    } else if (onRemoveItem_) {
        onRemoveItem_(line.id);
    }
}

// Returns the opened sheet, or null for a row outside the cart.
ModalSheet* BillItems::editQuantity(int row) {
    if (row < 0 || row >= items_.size()) return nullptr;
    const OrderItemModel line = items_.at(row);
    // The dialog's answer may come after this widget is gone; the pointer is then null and the
    // answer is dropped.
    QPointer<BillItems> self(this);
    // The id is kept instead of the row, since rows can shift if the cart changes while the dialog
    // is open.
    const QString id = line.id;
    return showUpdateQuantityDialog(
        this,
        [self, id](double quantity) {
            if (self && self->onUpdateQuantity_) {
                // Runs a copy, because the call may lead to setCart, which overwrites the member.
                // The quantity goes through as entered, with no switch to removal as in decrease.
                const auto update = self->onUpdateQuantity_;
                update(id, quantity);
            }
        },
        line.unit, line.quantity);
}

}  // namespace kelvora::app
