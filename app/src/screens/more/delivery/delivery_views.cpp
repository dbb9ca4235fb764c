/*
 * Supplies the labels, cards, buttons, time texts, toasts and quiet refresh used by the delivery
 * tabs. The widgets come back without a parent, so the caller has to place them in a layout or
 * give them one.
 */
#include "screens/more/delivery/delivery_views.h"

#include <QDebug>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

#include "components/common/toast.h"
#include "screens/customers/customer_view_parts.h"
#include "services/table_order_db.h"
#include "components/common/line_icons.h"
#include "theme/theme.h"

namespace kelvora::app::delivery_ui {

namespace {
// A fixed locale keeps month names and AM/PM in English whatever the system language is.
const QLocale kUs(QLocale::English, QLocale::UnitedStates);
}

QString timeText(qint64 startMs) {
    return kUs.toString(QDateTime::fromMSecsSinceEpoch(startMs).toLocalTime(), QStringLiteral("hh:mm AP"));
}

QString longTimeText(qint64 startMs) {
    return kUs.toString(QDateTime::fromMSecsSinceEpoch(startMs).toLocalTime(), QStringLiteral("MMM d, yyyy hh:mm AP"));
}

QLabel* label(const QString& text, int size, int weight, const QColor& colour) {
    auto* l = new QLabel(text);
    l->setFont(theme::appFont(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(colour.name()));
    return l;
}

QWidget* emptyState(LineIcon glyph, const QString& text) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->addStretch();
    auto* icon = new QLabel(w);
    icon->setPixmap(lineIconPixmap(glyph, theme::kGrey500, 44));
    icon->setAlignment(Qt::AlignCenter);
    v->addWidget(icon);
    auto* line = label(text, 16, QFont::DemiBold, theme::kGrey700);
    // DeliveryPersonsTab finds this label by its object name, so the two must change together.
    line->setObjectName(QStringLiteral("emptyText"));
    line->setAlignment(Qt::AlignCenter);
    v->addWidget(line);
    v->addStretch();
    return w;
}

QWidget* card(const QString& objectName) {
    auto* c = new QFrame;
    c->setObjectName(objectName);
    // The selector names this one frame. A QLabel is a QFrame too, so a plain QFrame rule would
    // also draw the border around the labels inside the card.
    c->setStyleSheet(QStringLiteral("QFrame#%1 { background: white; border: 1px solid #E0E0E0; border-radius: 12px; }")
                         .arg(objectName));
    return c;
}

QPushButton* outlinedButton(const QString& text, const QColor& colour) {
    auto* b = new QPushButton(text);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(38);
    // The hover colour is written as #AARRGGBB; the plain name() would drop the alpha and fill the
    // button with the full colour.
    b->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: 8px; background: white;"
                                    " font-weight: 600; padding: 0 12px; }"
                                    "QPushButton:hover { background: %2; }")
                         .arg(colour.name(), theme::withOpacity(colour, 0.08).name(QColor::HexArgb)));
    return b;
}

void failureToast(QWidget* from, const QString& message) {
    snack(message, kRed700, customers_ui::glyphIcon(customers_ui::Glyph::Error, Qt::white), from);
}

void successToast(QWidget* from, const QString& message) { snack(message, kGreen700, std::nullopt, from); }

// The task holds a reference, so the store must outlive the refresh. Exceptions derived from
// std::exception end here, and callers cannot tell from the task whether the read worked.
QCoro::Task<void> refreshQuietly(TableOrderDB& orders) {
    try {
        co_await orders.refresh();
    } catch (const std::exception& e) {
        qDebug().noquote() << "Reading the active orders failed:" << e.what();
    }
}

}  // namespace kelvora::app::delivery_ui
