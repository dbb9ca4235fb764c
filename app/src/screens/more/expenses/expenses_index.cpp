/*
 * Drives the expenses screen: the chosen range and filters are kept as members, a change of them
 * asks the server for a new report, and one render pass copies the whole state into the widgets.
 * Chips and combo boxes reach reloadIfChanged through small setters, and it starts loadReport only
 * when a value differs. loadReport is a coroutine that marks the state as loading, waits, then
 * stores a report or an error text. Handlers change members and leave the drawing to render, which
 * needs the widgets to exist, so the constructor builds them first.
 */
#include "screens/more/expenses/expenses_index.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QToolButton>

#include "components/common/date_range_dialog.h"
#include "components/common/line_icons.h"
#include "components/common/spinner.h"
#include "components/widgets/currency.h"
#include "screens/more/expenses/expense_form.h"
#include "screens/more/expenses/expense_views.h"
#include "services/pos_expenses.h"
#include "theme/theme.h"
#include "utils/expense_categories.h"

namespace kelvora::app {

namespace {

// Sets the order of the chips: buildFilterBar creates them from this array, render compares
// chips_[i] with kPresets[i], and presetChip indexes by the enum's number. The array order and the
// enum's numbering therefore have to agree.
constexpr ExpenseRangePreset kPresets[] = {ExpenseRangePreset::today, ExpenseRangePreset::week,
                                           ExpenseRangePreset::month, ExpenseRangePreset::custom};

// The platform's scale of 14-point text, never below 1.
double textScale(const QWidget* w) { return std::max(1.0, QFontInfo(w->font()).pixelSize() / 14.0); }

// Each item shows a label and carries the raw value as its data, so handlers and render work with
// keys such as "cash" rather than shown text. Callers put "all" first because render falls back to
// index 0.
QComboBox* filterBox(const QString& allText, const QStringList& values, QWidget* parent) {
    auto* box = new QComboBox(parent);
    for (const QString& v : values) box->addItem(v == QLatin1String("all") ? allText : expenseCategoryLabel(v), v);
    box->setMinimumHeight(38);
    return box;
}

// The layout moves the field from its earlier parent into the new column; the column has no parent
// until the caller adds it to a layout.
QWidget* labelled(const QString& label, QWidget* field, int width) {
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto* l = new QLabel(label);
    l->setFont(theme::appFont(12, QFont::DemiBold));
    l->setStyleSheet(QStringLiteral("color: #616161;"));
    v->addWidget(l);
    v->addWidget(field);
    w->setFixedWidth(width);
    return w;
}

}  // namespace

ExpensesIndex::ExpensesIndex(ExpensesDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("expensesIndex"));
    range_ = expensePresetRange(ExpenseRangePreset::today, now(), {});

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(14);
    column->addWidget(buildOverview());
    column->addWidget(buildFilterBar());
    ledger_ = new ExpenseLedger(deps_.configs, this);
    ledger_->setMinimumHeight(240);
    connect(ledger_, &ExpenseLedger::retryRequested, this, [this] { loadReport(); });
    column->addWidget(ledger_, 1);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("expenseCount"));
    count_->setFont(theme::appFont(13));
    count_->setStyleSheet(QStringLiteral("color: #616161;"));
    column->addWidget(count_);
    // From here on render may run: it uses the chips, boxes, ledger and count label without null
    // checks. loading_ starts as true, so this first pass shows the spinner.
    render();
    loadReport();
}

QDateTime ExpensesIndex::now() const { return deps_.now ? deps_.now() : QDateTime::currentDateTime(); }

QWidget* ExpensesIndex::buildOverview() {
    auto* overview = new QWidget(this);
    overview->setObjectName(QStringLiteral("expenseOverview"));
    cardGrid_ = new QGridLayout(overview);
    cardGrid_->setContentsMargins(0, 0, 0, 0);
    cardGrid_->setSpacing(10);
    // Titles, icons, cards_ and figures_ share one index, and render fills the figures in this
    // order: total, expense, withdrawal, credit. Moving a title alone would put an amount under
    // the wrong heading.
    const char* titles[] = {"Total Expenses", "Operational Expenses", "Drawer Withdrawals", "Credit Expenses"};
    const LineIcon icons[] = {LineIcon::Wallet, LineIcon::Checklist, LineIcon::Minus, LineIcon::CloudUpload};
    for (int i = 0; i < 4; ++i) {
        auto* card = new QFrame(overview);
        card->setObjectName(QStringLiteral("summaryCard"));
        card->setStyleSheet(QStringLiteral("QFrame#summaryCard { background: white; border: 1px solid #E0E0E0; border-radius: 12px; }"));
        auto* h = new QHBoxLayout(card);
        h->setContentsMargins(14, 12, 14, 12);
        auto* icon = new QLabel(card);
        icon->setPixmap(lineIconPixmap(icons[i], theme::kBrand, 22));
        icon->setFixedSize(40, 40);
        icon->setAlignment(Qt::AlignCenter);
        // HexArgb keeps the 10% opacity in the colour's text; the default format of name() drops
        // alpha and would give a solid square.
        icon->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px;")
                                .arg(theme::withOpacity(theme::kBrand, 0.10).name(QColor::HexArgb)));
        h->addWidget(icon);
        auto* v = new QVBoxLayout;
        v->setSpacing(2);
        auto* title = new QLabel(QString::fromLatin1(titles[i]), card);
        title->setFont(theme::appFont(12, QFont::DemiBold));
        title->setStyleSheet(QStringLiteral("color: #616161;"));
        v->addWidget(title);
        auto* figure = new Currency(&deps_.configs, card);
        figure->setObjectName(QStringLiteral("summaryFigure"));
        figure->setFontSize(20);
        figure->setFontWeight(QFont::Bold);
        figure->setAmount(QVariant::fromValue<qint64>(0));
        v->addWidget(figure);
        h->addLayout(v, 1);
        cards_ << card;
        figures_ << figure;
    }

    actions_ = new QWidget(overview);
    auto* a = new QHBoxLayout(actions_);
    a->setContentsMargins(0, 0, 0, 0);
    a->setSpacing(8);
    refresh_ = new QToolButton(actions_);
    refresh_->setObjectName(QStringLiteral("refreshExpenses"));
    refresh_->setToolTip(QStringLiteral("Refresh expenses"));
    refresh_->setIcon(lineIcon(LineIcon::Refresh, theme::kBrand, 20));
    refresh_->setIconSize(QSize(20, 20));
    refresh_->setFixedSize(40, 40);
    connect(refresh_, &QToolButton::clicked, this, [this] { loadReport(); });
    refreshSpinner_ = new Spinner(18, 2, refresh_);
    refreshSpinner_->setColor(theme::kBrand);
    // The spinner is in no layout, so it is centred by hand in the 40-pixel button: (40 - 18) / 2
    // = 11.
    refreshSpinner_->move(11, 11);
    a->addWidget(refresh_);
    auto* breakdown = new QPushButton(QStringLiteral("Breakdown"), actions_);
    breakdown->setObjectName(QStringLiteral("breakdownButton"));
    breakdown->setMinimumHeight(40);
    connect(breakdown, &QPushButton::clicked, this, [this] { openBreakdown(); });
    a->addWidget(breakdown);
    auto* add = new QPushButton(lineIcon(LineIcon::Plus, Qt::white, 18), QStringLiteral("Add Expense"), actions_);
    add->setObjectName(QStringLiteral("addExpenseButton"));
    add->setMinimumHeight(40);
    add->setStyleSheet(theme::brandButtonStyle());
    connect(add, &QPushButton::clicked, this, [this] { createExpense(); });
    a->addWidget(add);
    placeCards();
    return overview;
}

// Lays the grid out again for the current width. The thresholds grow with the text: at 21-pixel
// text the scale is 1.5, and the single line needs a width of 1800 instead of 1200.
void ExpensesIndex::placeCards() {
    if (!cardGrid_) return;
    const double scale = textScale(this);
    const int w = width();
    for (QWidget* c : cards_) cardGrid_->removeWidget(c);
    cardGrid_->removeWidget(actions_);
    // QGridLayout keeps a column's stretch after its widgets leave. Without the reset, going from
    // one line to two cards per line would leave columns 2 and 3 stretched and empty.
    for (int c = 0; c < 5; ++c) cardGrid_->setColumnStretch(c, 0);
    if (w >= 1200 * scale) {
        for (int i = 0; i < 4; ++i) {
            cardGrid_->addWidget(cards_[i], 0, i);
            cardGrid_->setColumnStretch(i, 1);
        }
        cardGrid_->addWidget(actions_, 0, 4, Qt::AlignRight | Qt::AlignVCenter);
        return;
    }
    // With two per line, card 3 lands in row 3 / 2 = 1, column 3 % 2 = 1, and the actions in row 4
    // / 2 = 2 across both columns. With one per line the cards fill rows 0 to 3 and the actions
    // row 4.
    const int perLine = w >= 560 * scale ? 2 : 1;
    for (int i = 0; i < 4; ++i) cardGrid_->addWidget(cards_[i], i / perLine, i % perLine);
    for (int c = 0; c < perLine; ++c) cardGrid_->setColumnStretch(c, 1);
    cardGrid_->addWidget(actions_, 4 / perLine, 0, 1, perLine, Qt::AlignRight);
}

QWidget* ExpensesIndex::buildFilterBar() {
    auto* bar = new QWidget(this);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    for (ExpenseRangePreset p : kPresets) {
        auto* chip = new QPushButton(expenseRangePresetLabel(p), bar);
        chip->setObjectName(QStringLiteral("presetChip"));
        chip->setCheckable(true);
        chip->setMinimumHeight(36);
        chip->setStyleSheet(QStringLiteral(
            "QPushButton#presetChip { border: 1px solid #BDBDBD; border-radius: 18px; padding: 0 16px; background: white; }"
            "QPushButton#presetChip:checked { background: #D7EBE2; border-color: #0D6646; color: #0D6646; font-weight: 600; }"));
        // The click has already toggled the checkable chip, and a click on the active one leaves
        // it unchecked, so render sets them all from preset_ again. While the custom dialog is
        // open preset_ is unchanged, and the former chip stays checked.
        connect(chip, &QPushButton::clicked, this, [this, p] {
            if (p == ExpenseRangePreset::custom) {
                selectCustomDateRange();
            } else {
                applyPreset(p);
            }
            render();
        });
        h->addWidget(chip);
        chips_ << chip;
    }
    h->addStretch();
    const double scale = textScale(this);
    paymentBox_ = filterBox(QStringLiteral("All payments"),
                            {QStringLiteral("all"), QStringLiteral("cash"), QStringLiteral("credit")}, bar);
    paymentBox_->setObjectName(QStringLiteral("paymentFilter"));
    QStringList categories{QStringLiteral("all")};
    categories << expenseCategoryKeys();
    categoryBox_ = filterBox(QStringLiteral("All categories"), categories, bar);
    categoryBox_->setObjectName(QStringLiteral("categoryFilter"));
    h->addWidget(labelled(QStringLiteral("Payment"), paymentBox_, static_cast<int>(190 * scale)));
    h->addWidget(labelled(QStringLiteral("Category"), categoryBox_, static_cast<int>(230 * scale)));
    // activated fires for a choice by the user and not for setCurrentIndex, so render can set the
    // index without starting another load.
    connect(paymentBox_, &QComboBox::activated, this,
            [this](int i) { setPaymentFilter(paymentBox_->itemData(i).toString()); });
    connect(categoryBox_, &QComboBox::activated, this,
            [this](int i) { setCategoryFilter(categoryBox_->itemData(i).toString()); });
    return bar;
}

QPushButton* ExpensesIndex::presetChip(ExpenseRangePreset preset) const {
    return chips_.value(static_cast<int>(preset), nullptr);
}

// Compares before it assigns, since the old values are gone afterwards. Callers pass the members
// themselves for the parts they keep, which makes those assignments harmless self-assignments.
// Going from "all" to "cash" loads; choosing "cash" again only redraws.
void ExpensesIndex::reloadIfChanged(const ExpenseRange& range, const QString& payment, const QString& category) {
    const bool changed = range != range_ || payment != payment_ || category != category_;
    range_ = range;
    payment_ = payment;
    category_ = category;
    render();
    if (changed) loadReport();
}

// preset_ is stored first because render, called inside reloadIfChanged, checks the chips by it.
void ExpensesIndex::setRange(ExpenseRangePreset preset, const ExpenseRange& range) {
    preset_ = preset;
    reloadIfChanged(range, payment_, category_);
}

// The custom preset has no range to compute: it marks its chip and keeps the present range,
// without a request.
void ExpensesIndex::applyPreset(ExpenseRangePreset preset) {
    if (preset == ExpenseRangePreset::custom) {
        preset_ = preset;
        render();
        return;
    }
    setRange(preset, expensePresetRange(preset, now(), range_));
}

void ExpensesIndex::setPaymentFilter(const QString& value) { reloadIfChanged(range_, value, category_); }

void ExpensesIndex::setCategoryFilter(const QString& value) { reloadIfChanged(range_, payment_, value); }

QCoro::Task<void> ExpensesIndex::selectCustomDateRange() {
    QPointer<ExpensesIndex> self(this);
    const QDate last = now().addDays(365).date();
    const std::optional<DateRange> picked =
        co_await showDateRangeDialog(this, QDate(2020, 1, 1), DateRange{range_.start.date(), range_.end.date()}, last);
    // The screen may have been destroyed while the dialog was open, so self is tested before any
    // member is used. A cancelled dialog leaves range and preset as they were.
    if (!self || !picked) {
        if (self) render();
        co_return;
    }
    setRange(ExpenseRangePreset::custom,
             {QDateTime(picked->start, QTime(0, 0)), expenseEndOfDay(QDateTime(picked->end, QTime(0, 0)))});
}

QCoro::Task<void> ExpensesIndex::loadReport() {
    QPointer<ExpensesIndex> self(this);
    // Each call takes a new number. If request 1 is still waiting when a filter change starts
    // request 2, generation_ is 2 and the answer to 1 is dropped below, whichever arrives first.
    const int own = ++generation_;
    // Set before the wait so that render shows the spinner at once. report_ is kept, so the cards
    // go on showing the previous figures meanwhile.
    loading_ = true;
    error_.reset();
    render();
    const std::optional<QString> category =
        category_ == QLatin1String("all") ? std::nullopt : std::optional<QString>(category_);
    const std::optional<QString> payment = payment_ == QLatin1String("all") ? std::nullopt : std::optional<QString>(payment_);
    std::optional<ExpenseReport> report;
    std::optional<QString> failure;
    try {
        // client lives in the coroutine's frame until the answer is in, so it outlasts its own
        // request.
        PosExpenses client(deps_.server);
        auto request = client.getExpenseReport(range_.start, range_.end, category, payment);
        report = co_await std::move(request);
    } catch (const UserFacingError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // self comes first, because generation_ belongs to a screen that may be gone. A superseded
    // call leaves loading_ alone; the newer call clears it.
    if (!self || generation_ != own) co_return;
    // A failure leaves the last good report in place: the ledger shows the error while the cards
    // keep the earlier figures.
    if (report) report_ = std::move(*report);
    error_ = failure;
    loading_ = false;
    render();
}

QCoro::Task<void> ExpensesIndex::createExpense() {
    QPointer<ExpensesIndex> self(this);
    const int result = co_await openAndWait(new CreateExpenseDialog(this, deps_));
    if (!self || result != ModalCard::Accepted) co_return;
    ++refreshCounter_;
    co_await loadReport();
}

void ExpensesIndex::openBreakdown() { (new ExpenseBreakdownDialog(this, deps_.configs, report_.summary))->present(); }

// isHidden reads the label's own flag, not whether its window is on screen, so the text is
// available before the screen is shown.
QString ExpensesIndex::countText() const { return count_->isHidden() ? QString() : count_->text(); }

// Starts no request and derives everything from the members, so it can follow any state change.
void ExpensesIndex::render() {
    for (qsizetype i = 0; i < chips_.size(); ++i) {
        chips_[i]->setChecked(kPresets[i] == preset_);
    }
    chips_.last()->setToolTip(QStringLiteral("Choose dates \u00b7 ") + expenseRangeLabel(range_.start, range_.end));
    // findData gives -1 for a value the box doesn't hold, which would clear the selection; max
    // turns it into 0, the "all" item.
    paymentBox_->setCurrentIndex(std::max(0, paymentBox_->findData(payment_)));
    categoryBox_->setCurrentIndex(std::max(0, categoryBox_->findData(category_)));
    const qint64 figures[] = {report_.summary.totalAmount, report_.summary.expenseAmount,
                              report_.summary.withdrawalAmount, report_.summary.creditAmount};
    for (int i = 0; i < 4; ++i) figures_[i]->setAmount(QVariant::fromValue<qint64>(figures[i]));
    refresh_->setEnabled(!loading_);
    refresh_->setIcon(loading_ ? QIcon() : lineIcon(LineIcon::Refresh, theme::kBrand, 20));
    refreshSpinner_->setVisible(loading_);
    if (loading_) {
        ledger_->showLoading();
    } else if (error_) {
        ledger_->showError(*error_);
    } else {
        ledger_->showRows(report_.items);
    }
    // The count stays hidden while loading or after an error, since report_.items then comes from
    // an earlier request.
    const bool showCount = !loading_ && !error_;
    count_->setText(showCount ? expense_texts::countLine(report_.items.size()) : QString());
    count_->setVisible(showCount);
}

// The constructor places the cards before the parent's layout has given the screen its width, so
// the arrangement is redone here.
void ExpensesIndex::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeCards();
}

}  // namespace kelvora::app
