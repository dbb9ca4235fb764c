/*
 * Runs the stock purchase screen of one month: the constructor builds four figure cards and a
 * PurchasesTab, then starts the first load. Refreshing, picking another month, saving in the
 * editor and receiving a purchase lead to loadPurchases(), which refreshes the store, reads the
 * chosen month back and lets render() copy the result to the widgets. requests_ decides which of
 * several overlapping loads may finish, and a QPointer taken before the first co_await tells a
 * coroutine whether the screen still exists. The signal handlers drop the tasks they start, since
 * a QCoro task runs on without its handle.
 */
#include "screens/purchase/purchase_index.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>

#include "components/common/line_icons.h"
#include "components/common/month_picker.h"
#include "components/common/spinner.h"
#include "components/common/toast.h"
#include "components/widgets/currency.h"
#include "screens/purchase/purchase_editor.h"
#include "screens/purchase/purchase_ui.h"
#include "screens/purchase/purchases_table.h"
#include "services/purchase_db.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

const QDate kEarliestMonth(2020, 1, 1);

// Months are held as their first day, so dates of one month compare equal: 2 and 17 March 2024
// both become 1 March 2024.
QDate firstOfMonth(QDate d) { return QDate(d.year(), d.month(), 1); }

struct CardSpec {
    const char* label;
    const char* key;
    // True gives the card a Currency kept in amounts_, false a plain label kept in counts_.
    bool money;
    QColor colour;
};
// The order matters elsewhere: cardIcon() switches on the index, render() fills counts_ and
// amounts_ by position, and figureText() looks for an amount at the index minus 2. The two counts
// must therefore stay ahead of the two amounts.
const CardSpec kCards[] = {
    {"Stock Purchases", "totalPurchases", false, QColor(0x1E, 0x88, 0xE5)},
    {"Pending", "pendingCount", false, QColor(0xFB, 0x8C, 0x00)},
    {"Spent", "totalAmount", true, QColor(0x43, 0xA0, 0x47)},
    {"Pending amount", "pendingAmount", true, QColor(0x8E, 0x24, 0xAA)},
};

// The card's mark: a cart, a clock, a coin or an hourglass, drawn in its colour.
QPixmap cardIcon(int card, const QColor& colour) {
    // 44 real pixels at a ratio of 2 leave a drawing area of 22 by 22, so (11, 11) below is the
    // centre.
    QPixmap pm(44, 44);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    switch (card) {
        case 0:
            p.drawPolyline(QPolygonF({QPointF(2, 4), QPointF(5, 4), QPointF(8, 15), QPointF(18, 15), QPointF(20, 7), QPointF(6, 7)}));
            p.drawEllipse(QPointF(9, 19), 1.4, 1.4);
            p.drawEllipse(QPointF(17, 19), 1.4, 1.4);
            break;
        case 1:
            p.drawEllipse(QPointF(11, 11), 8.5, 8.5);
            p.drawPolyline(QPolygonF({QPointF(11, 6), QPointF(11, 11), QPointF(14.5, 13)}));
            break;
        case 2:
            p.drawEllipse(QPointF(11, 11), 8.5, 8.5);
            p.setFont(theme::appFont(10, QFont::Bold));
            p.drawText(QRectF(0, 0, 22, 22), Qt::AlignCenter, QStringLiteral("$"));
            break;
        default:
            p.drawPolyline(QPolygonF({QPointF(5, 3), QPointF(17, 3), QPointF(17, 6), QPointF(11, 11), QPointF(17, 16), QPointF(17, 19),
                                      QPointF(5, 19), QPointF(5, 16), QPointF(11, 11), QPointF(5, 6), QPointF(5, 3)}));
            break;
    }
    return pm;
}

}  // namespace

// scale_ reads the member deps_, as the parameter has been moved from by then; this relies on
// deps_ being declared before scale_. A font scale of zero or less counts as 1.0.
PurchaseIndex::PurchaseIndex(PurchaseDeps deps, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), scale_(deps_.fontScale > 0 ? deps_.fontScale : 1.0),
      month_(firstOfMonth(QDate::currentDate())) {
    setObjectName(QStringLiteral("purchaseIndex"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    purchase_ui::transparentScroll(scroll_);
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("purchaseContent"));
    content_ = new QVBoxLayout(content);
    content_->setContentsMargins(12, 12, 12, 12);
    content_->setSpacing(12);
    content_->addWidget(buildOverview());
    table_ = new PurchasesTab(deps_.configs, scale_, content);
    connect(table_, &PurchasesTab::retryRequested, this, [this] { loadPurchases(); });
    connect(table_, &PurchasesTab::monthRequested, this, [this] { chooseMonth(); });
    connect(table_, &PurchasesTab::editRequested, this, [this](const Purchase& p) { editPurchase(p); });
    connect(table_, &PurchasesTab::receiveRequested, this, [this](const QString& id) { receive(id); });
    content_->addWidget(table_, 1);
    scroll_->setWidget(content);
    outer->addWidget(scroll_);
    table_->setMonthText(QLocale(QLocale::English).toString(month_, QStringLiteral("MMMM yyyy")));
    // Sets the height rule without waiting for a first resize; the cards get their grid cells only
    // in resizeEvent().
    arrange();
    render();
    // Runs inside the constructor up to its first suspension, so every widget that render()
    // touches has to exist by now.
    loadPurchases();
}

// Makes the cards and buttons but gives them no place in the grid; placeCards() does that once the
// width is known.
QWidget* PurchaseIndex::buildOverview() {
    overview_ = new QFrame;
    overview_->setObjectName(QStringLiteral("purchaseOverview"));
    // QLabel is itself a QFrame, so the rule names the object; a bare QFrame selector would draw
    // this border round every label inside as well.
    overview_->setStyleSheet(QStringLiteral("QFrame#purchaseOverview { background: #EEF6F1; border: 1px solid #D6E9DE; border-radius: 14px; }"));
    cardGrid_ = new QGridLayout(overview_);
    cardGrid_->setContentsMargins(14, 14, 14, 14);
    cardGrid_->setHorizontalSpacing(10);
    cardGrid_->setVerticalSpacing(10);
    for (int i = 0; i < 4; ++i) {
        const CardSpec& spec = kCards[i];
        auto* card = new QFrame(overview_);
        card->setObjectName(QStringLiteral("statCard"));
        card->setStyleSheet(QStringLiteral("QFrame#statCard { background: white; border: 1px solid #E0E0E0; border-radius: 12px; }"));
        card->setMinimumHeight(88);
        auto* v = new QVBoxLayout(card);
        v->setContentsMargins(14, 12, 14, 12);
        v->setSpacing(6);
        auto* top = new QHBoxLayout;
        top->setSpacing(8);
        auto* icon = new QLabel(card);
        icon->setPixmap(cardIcon(i, spec.colour));
        icon->setFixedSize(26, 26);
        icon->setAlignment(Qt::AlignCenter);
        // HexArgb keeps the alpha of the tint; the default name() would drop it and give the solid
        // colour.
        icon->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;").arg(theme::withOpacity(spec.colour, 0.12).name(QColor::HexArgb)));
        top->addWidget(icon);
        auto* label = new QLabel(QString::fromLatin1(spec.label), card);
        label->setFont(theme::appFont(13, QFont::DemiBold));
        label->setStyleSheet(QStringLiteral("color: #616161; border: none;"));
        top->addWidget(label, 1);
        v->addLayout(top);
        if (spec.money) {
            auto* amount = new Currency(&deps_.configs, card);
            amount->setObjectName(QStringLiteral("statAmount"));
            amount->setFontSize(22);
            amount->setFontWeight(QFont::Bold);
            amount->setAmount(QVariant::fromValue<qint64>(0));
            v->addWidget(amount);
            amounts_ << amount;
        } else {
            auto* count = new QLabel(QStringLiteral("0"), card);
            count->setObjectName(QStringLiteral("statCount"));
            count->setFont(theme::appFont(22, QFont::Bold));
            count->setStyleSheet(QStringLiteral("color: #1A1C1B; border: none;"));
            v->addWidget(count);
            counts_ << count;
        }
        cards_ << card;
    }

    actions_ = new QWidget(overview_);
    auto* a = new QHBoxLayout(actions_);
    a->setContentsMargins(0, 0, 0, 0);
    a->setSpacing(8);
    refresh_ = new QToolButton(actions_);
    refresh_->setObjectName(QStringLiteral("refreshPurchases"));
    refresh_->setToolTip(QStringLiteral("Refresh stock purchases"));
    refresh_->setIconSize(QSize(20, 20));
    refresh_->setFixedSize(40, 40);
    connect(refresh_, &QToolButton::clicked, this, [this] { loadPurchases(); });
    refreshSpinner_ = new Spinner(18, 2, refresh_);
    refreshSpinner_->setColor(theme::kBrand);
    // Centres the 18 px spinner in the 40 px button: (40 - 18) / 2 = 11.
    refreshSpinner_->move(11, 11);
    a->addWidget(refresh_);
    new_ = new QPushButton(lineIcon(LineIcon::Plus, Qt::white, 18), QStringLiteral("New Stock Purchase"), actions_);
    new_->setObjectName(QStringLiteral("newPurchaseButton"));
    new_->setMinimumHeight(40);
    new_->setStyleSheet(theme::brandButtonStyle());
    connect(new_, &QPushButton::clicked, this, [this] { newPurchase(); });
    a->addWidget(new_);
    return overview_;
}

// Lays the cards out anew for the current width, with limits that grow with the font scale. At
// scale 1 a 1200 px screen leaves 1176 and puts all on one line, 700 px leaves 676 and gives two
// cards per line, 500 px leaves 476 and gives one.
void PurchaseIndex::placeCards() {
    // The overview spans the screen less its 12 px margins (its own width lags a resize).
    const int w = width() - 24;
    for (QWidget* c : cards_) cardGrid_->removeWidget(c);
    cardGrid_->removeWidget(actions_);
    // A grid column keeps its stretch after its widgets leave, so without this reset the emptied
    // columns would still claim width after a change from four cards to two.
    for (int c = 0; c < 5; ++c) cardGrid_->setColumnStretch(c, 0);
    if (w >= 1100 * scale_) {
        for (int i = 0; i < 4; ++i) {
            cardGrid_->addWidget(cards_[i], 0, i);
            cardGrid_->setColumnStretch(i, 1);
        }
        cardGrid_->addWidget(actions_, 0, 4, Qt::AlignRight | Qt::AlignVCenter);
        return;
    }
    const int perLine = w >= 560 * scale_ ? 2 : 1;
    // Fills line by line: with two per line, card 3 goes to row 1, column 1.
    for (int i = 0; i < 4; ++i) cardGrid_->addWidget(cards_[i], i / perLine, i % perLine);
    for (int c = 0; c < perLine; ++c) cardGrid_->setColumnStretch(c, 1);
    // The row after the last cards: 4 / 2 = 2 with two per line, 4 / 1 = 4 with one.
    cardGrid_->addWidget(actions_, 4 / perLine, 0, 1, perLine, Qt::AlignRight);
}

// From 520 px of height the table takes the height the overview leaves; lower, the overview and a
// 420 px table scroll together.
void PurchaseIndex::arrange() {
    const bool tall = height() >= 520;
    // Only crossing the 520 px limit needs work. arranged_ lets the first call through, which
    // would otherwise stop here on a tall screen because tall_ starts out true.
    if (arranged_ && tall == tall_) return;
    arranged_ = true;
    tall_ = tall;
    scroll_->setVerticalScrollBarPolicy(tall ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    if (tall) {
        // Undoes setFixedHeight(), which sets both the minimum and the maximum; lifting only one
        // would leave the table bound to 420 px.
        table_->setMinimumHeight(0);
        table_->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        table_->setFixedHeight(420);
    }
}

void PurchaseIndex::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrange();
    placeCards();
}

// Cards 0 and 1 are counts, 2 and 3 amounts, so card 3 reads amounts_[1]. An index outside 0 to 3
// gives an empty string.
QString PurchaseIndex::figureText(int card) const {
    if (card < 0 || card >= 4) return {};
    if (!kCards[card].money) return counts_[card]->text();
    return amounts_[card - 2]->amountText();
}

// Writes the whole state to the widgets and is called after each change of it. A figure absent
// from figures_ shows as 0, which is what the cards show before the first load ends.
void PurchaseIndex::render() {
    counts_[0]->setText(QString::number(figure(QStringLiteral("totalPurchases"))));
    counts_[1]->setText(QString::number(figure(QStringLiteral("pendingCount"))));
    amounts_[0]->setAmount(QVariant::fromValue<qint64>(figure(QStringLiteral("totalAmount"))));
    amounts_[1]->setAmount(QVariant::fromValue<qint64>(figure(QStringLiteral("pendingAmount"))));
    refresh_->setEnabled(!loading_);
    // The icon is taken away while loading because the spinner sits on the same spot of the
    // button.
    refresh_->setIcon(loading_ ? QIcon() : lineIcon(LineIcon::Refresh, theme::kBrand, 20));
    refreshSpinner_->setVisible(loading_);
    table_->setMonthText(QLocale(QLocale::English).toString(month_, QStringLiteral("MMMM yyyy")));
    // An overload of PurchasesTab that takes data and rebuilds the rows, not the QWidget call that
    // makes a widget visible.
    table_->show(purchases_, loading_, error_);
}

// May be started while an earlier load is still waiting. Failures end up in error_ instead of
// leaving the coroutine, so callers can await it without a try block.
QCoro::Task<void> PurchaseIndex::loadPurchases() {
    QPointer<PurchaseIndex> self(this);
    // If load 1 is waiting when a new month starts load 2, requests_ is 2; load 1 then resumes
    // with own = 1 and stops, whichever reply comes first.
    const int own = ++requests_;
    const QDate month = month_;
    loading_ = true;
    error_.reset();
    render();
    std::optional<QString> failure;
    try {
        QCoro::Task<void> refreshing = deps_.purchases.refresh();
        co_await std::move(refreshing);
    } catch (const std::exception& e) {
        failure = purchase_ui::failureText(e, QStringLiteral("Fetching purchases failed"));
    }
    // A load overtaken by a newer one changes nothing.
    if (!self || own != requests_) co_return;
    // After a failure purchases_ and figures_ keep their earlier content, and the table shows the
    // error in place of the rows.
    if (!failure) {
        purchases_ = deps_.purchases.getPurchasesByMonth(month);
        figures_ = deps_.purchases.getStatisticsByMonth(month);
    }
    error_ = failure;
    loading_ = false;
    render();
}

// A date in the month already shown starts no load; the refresh button is the way to reload the
// same month.
void PurchaseIndex::setMonth(QDate date) {
    const QDate first = firstOfMonth(date);
    if (first == month_) return;
    month_ = first;
    loadPurchases();
}

void PurchaseIndex::chooseMonth() {
    // The upper limit is worked out on each opening, so it moves on when a new month begins while
    // the screen stays open.
    auto* picker = new MonthPickerDialog(month_, kEarliestMonth, firstOfMonth(QDate::currentDate()), this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    // Closing without a choice changes nothing.
    connect(picker, &MonthPickerDialog::monthChosen, this, [this](const QDate& first) { setMonth(first); });
    picker->open();
}

QCoro::Task<void> PurchaseIndex::newPurchase() {
    QPointer<PurchaseIndex> self(this);
    auto saved = [self] {
        if (!self) return;
        // The screen is passed as a parameter, which is copied into the coroutine frame. A capture
        // would live in the temporary lambda, which is gone by the time the load resumes.
        [](QPointer<PurchaseIndex> screen) -> QCoro::Task<void> {
            QCoro::Task<void> loading = screen->loadPurchases();
            co_await std::move(loading);
            if (!screen) co_return;
            snack(QStringLiteral("Stock purchase saved"), purchase_ui::kSuccessToast, checkCircleIcon(), screen);
        }(self);
    };
    QCoro::Task<void> shown = showPurchaseSidebar(this, deps_, saved);
    co_await std::move(shown);
}

// Takes the purchase by value: the table's signal hands over a reference, and the coroutine
// outlives the call. A save reloads the month without a toast.
QCoro::Task<void> PurchaseIndex::editPurchase(Purchase purchase) {
    QPointer<PurchaseIndex> self(this);
    auto saved = [self] {
        if (self) self->loadPurchases();
    };
    QCoro::Task<void> shown = showPurchaseSidebar(this, deps_, saved, std::move(purchase));
    co_await std::move(shown);
}

// Marks one purchase as received, then reloads. Its row stays locked from the first press until
// the reload has ended, so a second press cannot send the request again.
QCoro::Task<void> PurchaseIndex::receive(QString id) {
    if (table_->isBusy(id)) co_return;
    QPointer<PurchaseIndex> self(this);
    table_->setBusy(id, true);
    QString failure;
    // Handlers are tried from top to bottom, so the general std::exception one has to stay last.
    try {
        QCoro::Task<void> receiving = deps_.purchases.markAsReceived(id);
        co_await std::move(receiving);
    } catch (const PurchaseReloadFailed&) {
        // Received on the server; the load below shows the failure of the list.
    } catch (const PurchaseStateError& e) {
        failure = QStringLiteral("Bad state: ") + e.message();
    } catch (const std::exception& e) {
        failure = purchase_ui::failureText(e, QStringLiteral("Updating purchase failed"));
    }
    if (!self) co_return;
    // An empty text stands for success. This holds because both failure branches give a non-empty
    // one: the first has a fixed prefix, and failureText() falls back to a fixed sentence.
    if (failure.isEmpty()) {
        QCoro::Task<void> loading = loadPurchases();
        co_await std::move(loading);
        if (!self) co_return;
        // Also shown when the reload failed, since the purchase itself was received; the table
        // then carries the error.
        snack(QStringLiteral("Stock purchase received. Stock updated."), purchase_ui::kSuccessToast, checkCircleIcon(), this);
    } else {
        snack(failure, purchase_ui::kFailureToast, std::nullopt, this);
    }
    table_->setBusy(id, false);
}

}  // namespace kelvora::app
