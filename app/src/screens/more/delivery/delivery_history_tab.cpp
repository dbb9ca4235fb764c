/*
 * Shows the orders of one chosen day as cards under four totals, and lets the user mark each as
 * settled or pending. day_ selects the orders; rebuild() filters the store by it and derives the
 * heading, the totals and the cards from that one list, so they agree. It runs again when the
 * store signals a change or setDate() moves the day. A click on a card's strip only saves a
 * changed order and leaves the redraw to that signal, while the date picker is a coroutine that
 * waits for its dialog.
 */
#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "components/common/modal_card.h"
#include "components/widgets/currency.h"
#include "screens/more/delivery/card_grid.h"
#include "screens/more/delivery/delivery_rules.h"
#include "screens/more/delivery/delivery_tabs.h"
#include "screens/more/delivery/delivery_views.h"
#include "services/app_user_db.h"
#include "services/main_db.h"
#include "services/table_order_db.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

using namespace delivery_ui;

namespace {

// The status strip at the bottom of a history card; a click flips the settled mark.
class StatusStrip : public QPushButton {
  public:
    // Text and colour are fixed here, so a changed mark needs a new strip, which comes with the
    // next rebuild. The strip does not change the order itself; card() connects its click.
    explicit StatusStrip(bool settled) {
        setObjectName(QStringLiteral("statusStrip"));
        setText(settled ? QStringLiteral("\u2713  Settled") : QStringLiteral("\u23F3  Pending Settle"));
        const QColor c = settled ? kGreen700 : kOrange700;
        setMinimumHeight(34);
        setCursor(Qt::PointingHandCursor);
        setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: 8px;"
                                     " font-weight: 600; }")
                          .arg(c.name()));
    }
};

// A date chosen on a calendar between two dates; none when closed.
class DayPicker : public ModalCard {
  public:
    DayPicker(QWidget* from, QDate first, QDate current, QDate last) : ModalCard(from, 420, true) {
        setObjectName(QStringLiteral("deliveryDayPicker"));
        calendar_ = new QCalendarWidget;
        calendar_->setMinimumDate(first);
        calendar_->setMaximumDate(last);
        calendar_->setSelectedDate(current);
        calendar_->setGridVisible(false);
        content()->addWidget(calendar_);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch();
        QPushButton* cancel = textButton(QStringLiteral("Cancel"));
        connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
        buttons->addWidget(cancel);
        QPushButton* ok = textButton(QStringLiteral("OK"));
        connect(ok, &QPushButton::clicked, this, [this] { accept(); });
        buttons->addWidget(ok);
        content()->addLayout(buttons);
        // A double click or Enter on a day accepts it directly, with the same result as OK.
        connect(calendar_, &QCalendarWidget::activated, this, [this] { accept(); });
    }
    // Valid only while the dialog exists, since it reads the calendar; changeDate() therefore
    // calls it while the dialog is finishing.
    QDate date() const { return calendar_->selectedDate(); }

  private:
    QCalendarWidget* calendar_;
};

// Returns the whole column and hands its number label back through the reference, so that the
// caller can fill in the text later. The label starts empty and belongs to the returned widget's
// layout.
QWidget* stat(const QString& title, QLabel*& value, const QColor& colour) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 24, 0);
    v->setSpacing(2);
    v->addWidget(label(title, 12, QFont::Normal, theme::kGrey500));
    value = label(QString(), 22, QFont::Bold, colour);
    value->setObjectName(QStringLiteral("statValue"));
    v->addWidget(value);
    return w;
}

}  // namespace

DeliveryHistoryTab::DeliveryHistoryTab(DeliveryDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("deliveryHistoryTab"));
    // Starts on the current day according to now(), so a clock supplied in the deps also decides
    // which day opens first.
    day_ = now().date();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* head = new QHBoxLayout;
    heading_ = label(QString(), 18, QFont::Bold, theme::kInk);
    heading_->setObjectName(QStringLiteral("historyDate"));
    head->addWidget(heading_);
    head->addStretch();
    QPushButton* change = outlinedButton(QStringLiteral("\U0001F4C5  Change Date"), theme::kBrand);
    change->setObjectName(QStringLiteral("changeDate"));
    connect(change, &QPushButton::clicked, this, [this] { changeDate(); });
    head->addWidget(change);
    column->addLayout(head);

    stack_ = new QStackedLayout;
    stack_->addWidget(emptyState(LineIcon::Refresh, QStringLiteral("No delivery history for this date")));
    auto* filled = new QWidget;
    auto* fv = new QVBoxLayout(filled);
    fv->setContentsMargins(0, 0, 0, 0);
    auto* stats = new QHBoxLayout;
    QLabel* values[4];
    stats->addWidget(stat(QStringLiteral("Total Orders"), values[0], theme::kInk));
    stats->addWidget(stat(QStringLiteral("Total Amount"), values[1], theme::kInk));
    stats->addWidget(stat(QStringLiteral("Settled"), values[2], kGreen700));
    stats->addWidget(stat(QStringLiteral("Pending"), values[3], kRed700));
    stats->addStretch();
    // The order has to stay count, amount, settled, pending, because rebuild() writes to the
    // labels by index.
    for (QLabel* l : values) stats_ << l;
    fv->addLayout(stats);
    // At the full width of 300 a card is 300 / 1.5 = 200 high.
    grid_ = new CardGrid(300, 15, 1.5);
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* holder = new QWidget;
    auto* hv = new QVBoxLayout(holder);
    hv->setContentsMargins(0, 0, 0, 0);
    hv->addWidget(grid_);
    hv->addStretch();
    area->setWidget(holder);
    fv->addWidget(area, 1);
    stack_->addWidget(filled);
    column->addLayout(stack_, 1);

    // This comes last because rebuild() uses the heading, the four labels, the grid and the stack,
    // which must all exist by then.
    connect(&deps_.orders, &TableOrderDB::ordersChanged, this, [this] { rebuild(); });
    rebuild();
    refreshQuietly(deps_.orders);
}

QDateTime DeliveryHistoryTab::now() const { return deps_.now ? deps_.now() : QDateTime::currentDateTime(); }

// Redraws from the orders already in the store; changing the day does not start a refresh.
void DeliveryHistoryTab::setDate(const QDate& day) {
    day_ = day;
    rebuild();
}

QStringList DeliveryHistoryTab::statValues() const {
    QStringList out;
    for (QLabel* l : stats_) out << l->text();
    return out;
}

// The totals are computed from shown_ after it has been filtered, so they cover only the chosen
// day. They are set even when the list is empty, although the stack then shows the empty page in
// place of the labels.
void DeliveryHistoryTab::rebuild() {
    // The locale is fixed, so day and month names stay English whatever the system language is.
    heading_->setText(QLocale(QLocale::English, QLocale::UnitedStates).toString(day_, QStringLiteral("dddd, MMM d, yyyy")));
    shown_ = delivery_rules::historyOrders(deps_.orders.getAllOrders(), day_);
    const delivery_rules::HistoryStats s = delivery_rules::historyStats(shown_);
    const qint64 multiplier = MainDB(deps_.configs).priceMultiplier();
    stats_[0]->setText(QString::number(s.count));
    stats_[1]->setText(displayAmount(s.total, multiplier));
    stats_[2]->setText(displayAmount(s.settled, multiplier));
    stats_[3]->setText(displayAmount(s.pending(), multiplier));
    QList<QWidget*> cards;
    for (const TableOrder& o : shown_) cards << card(o);
    grid_->setCards(cards);
    stack_->setCurrentIndex(shown_.isEmpty() ? 0 : 1);
}

QWidget* DeliveryHistoryTab::card(const TableOrder& order) {
    QWidget* c = delivery_ui::card(QStringLiteral("historyCard"));
    auto* v = new QVBoxLayout(c);
    v->setContentsMargins(14, 12, 14, 12);
    v->setSpacing(6);
    auto* head = new QHBoxLayout;
    head->addWidget(label(QStringLiteral("#") + delivery_rules::orderNumber(order), 15, QFont::Bold, theme::kInk));
    head->addStretch();
    head->addWidget(label(timeText(order.startTime), 13, QFont::Normal, theme::kGrey700));
    v->addLayout(head);
    // An order without a driver id and one whose id the lookup does not find both show "No Driver"
    // in red.
    const std::optional<AppUser> person = deps_.staff.get(order.deliveryPersonId);
    auto* driver = person ? label(QStringLiteral("\U0001F464 ") + person->name, 14, QFont::Normal, theme::kInk)
                          : label(QStringLiteral("\U0001F464 No Driver"), 14, QFont::Normal, kRed700);
    driver->setObjectName(QStringLiteral("historyDriver"));
    v->addWidget(driver);
    auto* amountRow = new QHBoxLayout;
    amountRow->addWidget(label(QStringLiteral("Amount:"), 13, QFont::Normal, theme::kGrey700));
    auto* amount = new Currency(&deps_.configs);
    amount->setAmount(order.total);
    amountRow->addWidget(amount);
    amountRow->addStretch();
    v->addLayout(amountRow);
    v->addStretch();
    auto* strip = new StatusStrip(order.isSettled);
    // The order is copied into the handler, because the reference points into shown_, which is
    // replaced at the next rebuild.
    connect(strip, &QPushButton::clicked, this, [this, order] { toggleSettled(order); });
    v->addWidget(strip);
    return c;
}

// Flips the mark in both directions, so a second click on a redrawn card undoes the first. Only
// the change to settled shows a toast.
void DeliveryHistoryTab::toggleSettled(const TableOrder& order) {
    TableOrder next = order;
    next.isSettled = !order.isSettled;
    deps_.orders.saveOrder(next);
    if (next.isSettled) successToast(this, QStringLiteral("Payment Settled"));
}

// Offers days from the fixed first date up to today as now() gives it, so later days cannot be
// picked. The result arrives after a wait, during which the tab itself may be destroyed.
QCoro::Task<void> DeliveryHistoryTab::changeDate() {
    QPointer<DeliveryHistoryTab> self(this);
    auto* picker = new DayPicker(this, QDate(2023, 1, 1), day_, now().date());
    // The dialog is gone once the wait ends, so its date is taken as it finishes.
    auto chosen = std::make_shared<QDate>();
    // Connected before the dialog opens so the finish cannot be missed. The handler and the
    // coroutine share the QDate, which outlives the picker; a cancelled dialog leaves it invalid.
    connect(picker, &ModalCard::finished, picker, [picker, chosen](int result) {
        if (result == ModalCard::Accepted) *chosen = picker->date();
    });
    const int result = co_await openAndWait(picker);
    // The tab must still exist, the dialog must have been accepted and a date must have been
    // stored; otherwise the shown day stays as it is.
    if (!self || result != ModalCard::Accepted || !chosen->isValid()) co_return;
    setDate(*chosen);
}

}  // namespace kelvora::app
