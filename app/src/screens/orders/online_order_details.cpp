/*
 * Builds a read-only card of one online order: customer, delivery details, item rows, total and
 * note. Everything is laid out in the constructor from the order passed in, and only the title is
 * stored here, so the dialog does not follow later changes to the order. Amounts are formatted by
 * the order itself.
 */
#include "screens/orders/online_order_details.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "theme/theme.h"

namespace kelvora::app {
namespace {

// Names, addresses and notes are shown literally, because plain text stops Qt from reading them as
// markup. Selectable labels let staff copy a phone number or an address with the mouse.
QLabel* text(const QString& s, QWidget* parent, int size = 14, int weight = QFont::Normal, bool selectable = false,
             const QColor& color = QColor(0x21, 0x21, 0x21)) {
    auto* l = new QLabel(s, parent);
    l->setFont(theme::appFont(size, weight));
    l->setWordWrap(true);
    l->setTextFormat(Qt::PlainText);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    if (selectable) l->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return l;
}

}  // namespace

OnlineOrderDetailsDialog::OnlineOrderDetailsDialog(QWidget* anyWidgetOfWindow, const OnlineOrder& o)
    : ModalCard(anyWidgetOfWindow, kWidth, /*dismissible=*/true),
      title_(QStringLiteral("Online order #") + QString::number(o.orderNumber)) {
    QVBoxLayout* v = content();
    v->setSpacing(8);
    v->addWidget(text(title_, card(), 20, QFont::Bold));
    v->addWidget(text(o.customerName, card(), 15, QFont::Bold));
    if (o.customerPhone && !o.customerPhone->isEmpty()) v->addWidget(text(*o.customerPhone, card(), 14, QFont::Normal, true));
    // Any value other than exactly "delivery" is shown as Pickup.
    v->addWidget(text(o.fulfillmentType == QStringLiteral("delivery") ? QStringLiteral("Delivery") : QStringLiteral("Pickup"), card(), 14,
                      QFont::Bold));
    // The fee row depends on the address being present, not on the fulfilment type, and shows even
    // when the fee is zero.
    if (o.deliveryAddress) {
        const OnlineDeliveryAddress& a = *o.deliveryAddress;
        v->addWidget(text(a.name + QLatin1Char('\n') + a.formatted() + QLatin1Char('\n') + a.contact1, card(), 14, QFont::Normal, true,
                          theme::kGrey700));
        v->addWidget(text(QStringLiteral("Delivery fee: ") + o.formatMinor(o.deliveryFeeMinor), card(), 14));
    }
    v->addSpacing(6);
    for (const OnlineOrderItem& item : o.items) {
        auto* row = new QWidget(card());
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 2, 0, 2);
        auto* left = new QVBoxLayout;
        left->setSpacing(2);
        // Two lattes read "2 × Latte"; the amount on the right is the line total as stored, not
        // multiplied here.
        left->addWidget(text(QString::number(item.quantity) + QStringLiteral(" \u00D7 ") + item.productName, row, 14, QFont::DemiBold));
        // A variant called "Default" tells staff nothing, so it gets no line, like a missing or
        // empty one.
        if (item.variantName && !item.variantName->isEmpty() && *item.variantName != QStringLiteral("Default"))
            left->addWidget(text(*item.variantName, row, 13, QFont::Normal, false, theme::kGrey700));
        QStringList addons;
        for (const QJsonObject& addon : item.addons) {
            // toString() gives an empty string for a missing or non-text name, so such an addon is
            // skipped and leaves no stray comma in the joined line.
            const QString name = addon.value(QStringLiteral("name")).toString();
            if (!name.isEmpty()) addons << name;
        }
        if (!addons.isEmpty()) left->addWidget(text(addons.join(QStringLiteral(", ")), row, 13, QFont::Normal, false, theme::kGrey700));
        h->addLayout(left, 1);
        auto* amount = text(o.formatMinor(item.lineTotalMinor), row, 14, QFont::DemiBold);
        // Without wrapping the amount stays on one line, and a long product name wraps in the
        // stretching column instead.
        amount->setWordWrap(false);
        h->addWidget(amount, 0, Qt::AlignTop | Qt::AlignRight);
        v->addWidget(row);
    }
    auto* line = new QFrame(card());
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #E5EAE7;"));
    v->addWidget(line);
    auto* total = new QHBoxLayout;
    total->addWidget(text(QStringLiteral("Total"), card(), 16, QFont::Bold), 1);
    auto* totalAmount = text(o.formattedTotal(), card(), 16, QFont::Bold);
    totalAmount->setWordWrap(false);
    total->addWidget(totalAmount, 0, Qt::AlignRight);
    v->addLayout(total);
    if (!o.customerNote.isEmpty()) {
        v->addSpacing(4);
        v->addWidget(text(QStringLiteral("Customer note"), card(), 13, QFont::Bold, false, theme::kGrey700));
        v->addWidget(text(o.customerNote, card(), 14));
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    QPushButton* close = textButton(QStringLiteral("Close"), card());
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
    buttons->addWidget(close);
    v->addSpacing(6);
    v->addLayout(buttons);
}

QStringList OnlineOrderDetailsDialog::texts() const {
    QStringList out;
    for (const QLabel* l : card()->findChildren<QLabel*>()) {
        // Leaves out only labels that are both hidden and empty; the search also reaches those
        // nested in the item rows.
        if (l->isVisibleTo(card()) || !l->text().isEmpty()) out << l->text();
    }
    return out;
}

}  // namespace kelvora::app
