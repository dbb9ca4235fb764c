/*
 * Shows customers' wallet balances and the entries that changed them, as two tabs under a row of
 * four totals. Balances are loaded whole, then filtered and paged in memory, while each page of
 * transactions is fetched with its customer and type filters. User actions change the page's state
 * fields and then either call redraw, which rebuilds the visible table from them, or start a load
 * that redraws both when it begins and when it ends. Each kind of load has its own request
 * counter, and a load that finds a newer number on its return leaves the page untouched. The
 * widgets have to be built before the first relayout, redraw or load, as all three reach into
 * them.
 */
#include "screens/credits/credits_page.h"

#include <QComboBox>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "components/common/glossy_button.h"
#include "components/common/line_icons.h"
#include "components/common/modal_sheet.h"
#include "components/common/spinner.h"
#include "components/widgets/currency.h"
#include "screens/billing/pickers/select_customer.h"
#include "screens/credits/update_credit_dialog.h"
#include "screens/credits/wallet_rows.h"
#include "screens/customers/customer_view_parts.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace wallet {

// A centred message with its icon and an optional action button.
class EmptyState : public QWidget {
  public:
    explicit EmptyState(QWidget* parent = nullptr) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setAlignment(Qt::AlignCenter);
        column->setSpacing(10);
        icon_ = new QLabel(this);
        icon_->setAlignment(Qt::AlignCenter);
        message_ = new QLabel(this);
        message_->setObjectName(QStringLiteral("emptyMessage"));
        message_->setAlignment(Qt::AlignCenter);
        message_->setWordWrap(true);
        message_->setFont(theme::appFont(14, QFont::DemiBold));
        message_->setStyleSheet(QStringLiteral("color: #616161;"));
        action_ = new GlossyButton(QStringLiteral("Try again"), this);
        action_->setObjectName(QStringLiteral("tryAgain"));
        action_->setVariant(GlossyButtonVariant::outline);
        action_->setButtonHeight(40);
        column->addWidget(icon_);
        column->addWidget(message_);
        column->addWidget(action_, 0, Qt::AlignCenter);
    }
    // Fills the one widget for both uses: an error comes with a `retry` function, and a plain
    // empty list with none, which hides the button.
    void set(const QString& message, LineIcon icon, std::function<void()> retry) {
        message_->setText(message);
        icon_->setPixmap(lineIconPixmap(icon, theme::kGrey500, 36));
        // Tested before the next line moves `retry` away; the other way round the button's
        // visibility would depend on a moved-from function.
        action_->setVisible(static_cast<bool>(retry));
        action_->setAction(std::move(retry));
    }
    QString message() const { return message_->text(); }

  private:
    QLabel* icon_;
    QLabel* message_;
    GlossyButton* action_;
};

}  // namespace wallet

namespace {

using customers_ui::Glyph;
// The values are the page indices of the stack made by tableBody, so they must follow the order in
// which it inserts its pages. The redraw methods set them and bodyText reads them back.
enum Body { Loading = 0, Empty = 1, Rows = 2 };

const QColor kOrange{0xDC, 0x7A, 0x2C};
const QColor kRed{0xC9, 0x55, 0x55};
const QColor kGreen{0x38, 0x8A, 0x59};

// Column weights shared by a table's header and its rows, so that the titles stand above their
// cells. A change to the number of columns has to be made here, in the header's titles and in the
// row builder together.
constexpr int kBalanceStretch[] = {4, 3, 2};
constexpr int kEntryStretch[] = {3, 3, 2, 2, 2};
constexpr int kActionsWidth = 190;

// Header and rows take the same margins and spacing from here; different values would shift the
// cells away from their titles.
QHBoxLayout* rowLayout(QWidget* row) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(18, 0, 18, 0);
    layout->setSpacing(12);
    return layout;
}

// `stretch` is a bare pointer without a length, so it must hold at least one weight per title:
// three for balances, five for transactions. The header has no parent yet; tableShell puts it in a
// layout, which gives it one.
QWidget* tableHeader(const QStringList& titles, const int* stretch, bool actions) {
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("walletTableHeader"));
    header->setFixedHeight(48);
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("#walletTableHeader { background: #F5F7F6; border-bottom: 1px solid #E0E0E0; }"));
    auto* row = rowLayout(header);
    for (int i = 0; i < titles.size(); ++i) {
        auto* title = new customers_ui::ElidedLabel(titles[i], header);
        title->setFont(theme::appFont(12, QFont::Bold));
        title->setStyleSheet(QStringLiteral("color: #616161;"));
        row->addWidget(title, stretch[i]);
    }
    if (actions) {
        auto* title = new QLabel(QStringLiteral("Actions"), header);
        title->setFont(theme::appFont(12, QFont::Bold));
        title->setStyleSheet(QStringLiteral("color: #616161;"));
        // The same fixed width as the buttons' cell in balanceRow. Being fixed, it leaves the
        // weighted columns the same space in the header and in the rows.
        title->setFixedWidth(kActionsWidth);
        row->addWidget(title);
    }
    return header;
}

// A table of at least `minWidth`, scrolling sideways in a narrower pane: the header, then the
// body's states.
QWidget* tableShell(const QString& name, int minWidth, QWidget* header, QStackedWidget* body) {
    auto* sideways = new QScrollArea;
    sideways->setObjectName(name + QStringLiteral("Scroll"));
    // The panel grows with a wide pane but not below its minimum width, at which point the
    // horizontal scroll bar takes over. The header is inside the panel, so it scrolls sideways
    // together with the rows.
    sideways->setWidgetResizable(true);
    sideways->setFrameShape(QFrame::NoFrame);
    sideways->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* panel = new QFrame;
    panel->setObjectName(name);
    panel->setMinimumWidth(minWidth);
    // `name` is both the object name and the selector of the style rule, which keeps the border on
    // the panel and off the widgets inside it.
    panel->setStyleSheet(QStringLiteral("#%1 { background: white; border: 1px solid #E0E0E0; border-radius: 12px; }").arg(name));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(body, 1);
    sideways->setWidget(panel);
    return sideways;
}

// Loading, empty and the rows in a vertical scroll; the rows' layout is handed back.
QStackedWidget* tableBody(wallet::EmptyState** empty, QWidget** rows, QVBoxLayout** rowsLayout) {
    // The three output pointers are written without a check, so the caller must pass valid
    // addresses. The pages go in by their Body index, in ascending order.
    auto* body = new QStackedWidget;
    auto* loading = new QWidget;
    (new QVBoxLayout(loading))->addWidget(new Spinner(30, 3), 0, Qt::AlignCenter);
    body->insertWidget(Loading, loading);
    *empty = new wallet::EmptyState;
    body->insertWidget(Empty, *empty);
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    *rows = new QWidget;
    (*rows)->setAutoFillBackground(true);
    QPalette white = (*rows)->palette();
    white.setColor(QPalette::Window, Qt::white);
    (*rows)->setPalette(white);
    *rowsLayout = new QVBoxLayout(*rows);
    (*rowsLayout)->setContentsMargins(0, 0, 0, 0);
    (*rowsLayout)->setSpacing(0);
    scroll->setWidget(*rows);
    body->insertWidget(Rows, scroll);
    return body;
}

// Empties the layout before the rows are built anew. takeAt hands over each item, so the item is
// deleted here, and the stretch at the end has no widget and is only deleted.
void clearRows(QVBoxLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // deleteLater leaves the destruction to the event loop, so a widget whose event is still
        // being handled is not destroyed under its own handler.
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
}

QPushButton* tabButton(const QString& label, LineIcon icon, QWidget* parent) {
    auto* b = new QPushButton(label, parent);
    // The object name depends on the label text: a changed "Balances" label would give both tabs
    // the name transactionsTab.
    b->setObjectName(label == QLatin1String("Balances") ? QStringLiteral("balancesTab") : QStringLiteral("transactionsTab"));
    b->setCheckable(true);
    b->setIcon(lineIcon(icon, theme::kBrand, 18));
    b->setMinimumHeight(40);
    b->setFont(theme::appFont(14, QFont::DemiBold));
    b->setStyleSheet(QStringLiteral(
        "QPushButton { background: white; border: 1px solid #D6D9D7; border-radius: 10px; padding: 0 16px; color: #1A1C1B; }"
        "QPushButton:checked { background: rgba(13,102,70,0.10); border: 1px solid #0D6646; color: #0D6646; }"));
    return b;
}

// A CustomerApiException carries a message meant for display, so it is returned as it is. Other
// exceptions are written to the debug log, and the user sees only `fallback`.
QString errorText(const std::exception& e, const QString& fallback) {
    if (const auto* own = dynamic_cast<const CustomerApiException*>(&e)) return own->message();
    qDebug().noquote() << "Wallet load failed:" << e.what();
    return fallback;
}

}  // namespace

CreditsPage::CreditsPage(CustomersContext context, QWidget* parent) : QWidget(parent), context_(std::move(context)) {
    setObjectName(QStringLiteral("creditsPage"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    root->addWidget(scroll_);
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    buildOverview(column);
    buildToolbar(column);
    buildTables(column);
    buildFooter(column);
    scroll_->setWidget(content);
    // These calls use the widgets of the four build steps, so they come after them. loadData is
    // last: a QCoro task runs at once up to its first suspension, so the page is already marked as
    // loading when the constructor returns.
    relayout();
    redraw();
    loadData();
}

CreditsPage::~CreditsPage() = default;

void CreditsPage::buildOverview(QVBoxLayout* column) {
    overview_ = new QWidget(this);
    overviewGrid_ = new QGridLayout(overview_);
    overviewGrid_->setContentsMargins(0, 0, 0, 0);
    overviewGrid_->setSpacing(10);
    // The order of the cards is a contract with redrawOverview, which assigns its values by index.
    // The cards are not put in the grid here; relayout places them, and the actions, to suit the
    // width.
    const struct {
        const char* label;
        LineIcon icon;
        QColor accent;
    } cards[] = {{"Wallet Total", LineIcon::Wallet, kOrange},
                 {"Credit owed", LineIcon::Checklist, kRed},
                 {"Added today", LineIcon::Plus, kGreen},
                 {"Used today", LineIcon::ArrowDown, kRed}};
    for (const auto& c : cards) {
        auto* card = new QFrame(overview_);
        card->setObjectName(QStringLiteral("statCard"));
        card->setStyleSheet(QStringLiteral("#statCard { background: white; border: 1px solid #E6E8E6; border-radius: 14px; }"));
        card->setMinimumHeight(92);
        auto* v = new QVBoxLayout(card);
        v->setContentsMargins(16, 12, 16, 12);
        auto* top = new QHBoxLayout;
        auto* icon = new QLabel(card);
        icon->setPixmap(lineIconPixmap(c.icon, c.accent, 20));
        auto* label = new QLabel(QString::fromLatin1(c.label), card);
        label->setObjectName(QStringLiteral("statLabel"));
        label->setFont(theme::appFont(13, QFont::DemiBold));
        label->setStyleSheet(QStringLiteral("color: %1;").arg(c.accent.name()));
        top->addWidget(icon);
        top->addWidget(label, 1);
        v->addLayout(top);
        auto* value = new Currency(context_.configs, card);
        value->setObjectName(QStringLiteral("statValue"));
        value->setFontSize(24);
        value->setSignSize(22);
        value->setFontWeight(QFont::Bold);
        v->addWidget(value, 0, Qt::AlignLeft);
        cards_ << card;
        cardValues_ << value;
    }
    actions_ = new QWidget(overview_);
    auto* buttons = new QHBoxLayout(actions_);
    buttons->setContentsMargins(0, 0, 0, 0);
    refresh_ = new QToolButton(actions_);
    refresh_->setObjectName(QStringLiteral("refreshWallet"));
    refresh_->setToolTip(QStringLiteral("Refresh wallet"));
    refresh_->setAccessibleName(QStringLiteral("Refresh wallet"));
    refresh_->setIcon(lineIcon(LineIcon::Refresh, theme::kBrand, 22));
    refresh_->setIconSize(QSize(22, 22));
    refresh_->setAutoRaise(true);
    // The lambda drops the task that refresh returns; the coroutine runs on by itself and checks
    // for the page after each wait.
    connect(refresh_, &QToolButton::clicked, this, [this] { refresh(); });
    update_ = new GlossyButton(QStringLiteral("Update wallet"), actions_);
    update_->setObjectName(QStringLiteral("updateWallet"));
    update_->setBackgroundColor(theme::kBrand);
    update_->setIcon(lineIcon(LineIcon::Plus, Qt::white, 18));
    update_->setButtonHeight(44);
    update_->setAction([this] { openAddCredit(); });
    buttons->addWidget(refresh_);
    buttons->addWidget(update_);
    column->addWidget(overview_);
}

void CreditsPage::buildToolbar(QVBoxLayout* column) {
    // Holds the tabs and the search or filters. It is a plain QBoxLayout because relayout turns
    // its direction between one row and two.
    toolbar_ = new QBoxLayout(QBoxLayout::LeftToRight);
    toolbar_->setSpacing(10);
    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(8);
    balancesTab_ = tabButton(QStringLiteral("Balances"), LineIcon::Wallet, this);
    transactionsTab_ = tabButton(QStringLiteral("Transactions"), LineIcon::Checklist, this);
    connect(balancesTab_, &QPushButton::clicked, this, [this] { selectTab(false); });
    connect(transactionsTab_, &QPushButton::clicked, this, [this] { selectTab(true); });
    tabs->addWidget(balancesTab_);
    tabs->addWidget(transactionsTab_);
    tabs->addStretch(1);
    toolbar_->addLayout(tabs, 1);

    toolbarRight_ = new QStackedWidget(this);
    toolbarRight_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("searchCustomers"));
    search_->setPlaceholderText(QStringLiteral("Search customers"));
    search_->setAccessibleName(QStringLiteral("Search customers"));
    search_->addAction(customers_ui::glyphIcon(Glyph::Search, theme::kGrey700), QLineEdit::LeadingPosition);
    search_->setMaximumWidth(300);
    search_->setMinimumHeight(40);
    // A new search starts at the first page, since the old page number belonged to another result.
    // The list is already in memory, so filtering and redrawing are enough and nothing is fetched.
    connect(search_, &QLineEdit::textChanged, this, [this] {
        balancesPage_ = 1;
        refilter();
        redraw();
    });
    auto* searchHost = new QWidget;
    auto* searchRow = new QHBoxLayout(searchHost);
    searchRow->setContentsMargins(0, 0, 0, 0);
    searchRow->addStretch(1);
    searchRow->addWidget(search_, 1);
    // Added first, so it is page 0, the one redraw picks for balances; the filters added below
    // become page 1 for transactions.
    toolbarRight_->addWidget(searchHost);

    auto* filters = new QWidget;
    auto* filterRow = new QHBoxLayout(filters);
    filterRow->setContentsMargins(0, 0, 0, 0);
    filterRow->addStretch(1);
    historyChip_ = new QPushButton(filters);
    historyChip_->setObjectName(QStringLiteral("historyChip"));
    historyChip_->setIcon(customers_ui::glyphIcon(Glyph::Close, theme::kGrey700, 14));
    // Puts the close icon to the right of the name. The whole chip is the button, so a click on
    // the name also removes the filter.
    historyChip_->setLayoutDirection(Qt::RightToLeft);
    historyChip_->setToolTip(QStringLiteral("Remove customer filter"));
    historyChip_->setStyleSheet(QStringLiteral(
        "QPushButton { background: #EEF3F0; border: 1px solid #CFDAD4; border-radius: 16px; padding: 4px 12px; }"));
    connect(historyChip_, &QPushButton::clicked, this, [this] { clearHistoryCustomer(); });
    filterRow->addWidget(historyChip_);
    auto* typeLabel = new QLabel(QStringLiteral("Type"), filters);
    filterRow->addWidget(typeLabel);
    kindChoice_ = new QComboBox(filters);
    kindChoice_->setObjectName(QStringLiteral("kindChoice"));
    kindChoice_->setAccessibleName(QStringLiteral("Type"));
    kindChoice_->setFixedWidth(180);
    kindChoice_->setMinimumHeight(40);
    for (const wallet::KindChoice& k : wallet::kindChoices()) kindChoice_->addItem(k.label, k.kind);
    // `activated` fires only when the user picks an entry. setKindFilter can therefore move the
    // box's index itself without being called again from here.
    connect(kindChoice_, &QComboBox::activated, this, [this](int index) { setKindFilter(kindChoice_->itemData(index).toString()); });
    filterRow->addWidget(kindChoice_);
    toolbarRight_->addWidget(filters);
    toolbar_->addWidget(toolbarRight_, 1);
    column->addLayout(toolbar_);
}

void CreditsPage::buildTables(QVBoxLayout* column) {
    tablePane_ = new QWidget(this);
    auto* paneColumn = new QVBoxLayout(tablePane_);
    paneColumn->setContentsMargins(0, 0, 0, 0);
    tables_ = new QStackedWidget(tablePane_);
    // Tables are added in the order of the tabs, balances at index 0 and transactions at 1, which
    // redraw relies on.
    balancesBody_ = tableBody(&balancesEmpty_, &balancesRows_, &balancesRowsLayout_);
    tables_->addWidget(tableShell(QStringLiteral("balancesTable"), 720,
                                  tableHeader({QStringLiteral("Customer"), QStringLiteral("Phone"), QStringLiteral("Wallet / credit")},
                                              kBalanceStretch, true),
                                  balancesBody_));
    entriesBody_ = tableBody(&entriesEmpty_, &entriesRows_, &entriesRowsLayout_);
    tables_->addWidget(tableShell(QStringLiteral("transactionsTable"), 820,
                                  tableHeader({QStringLiteral("Date & time"), QStringLiteral("Customer"), QStringLiteral("Type"),
                                               QStringLiteral("Change"), QStringLiteral("Balance after")},
                                              kEntryStretch, false),
                                  entriesBody_));
    paneColumn->addWidget(tables_);
    column->addWidget(tablePane_, 1);
}

void CreditsPage::buildFooter(QVBoxLayout* column) {
    auto* footer = new QHBoxLayout;
    showing_ = new QLabel(this);
    showing_->setObjectName(QStringLiteral("showingText"));
    footer->addWidget(showing_);
    footer->addStretch(1);
    previous_ = customers_ui::iconButton(Glyph::ChevronLeft, QStringLiteral("Previous page"), this);
    next_ = customers_ui::iconButton(Glyph::ChevronRight, QStringLiteral("Next page"), this);
    pageLabel_ = new QLabel(this);
    pageLabel_->setObjectName(QStringLiteral("pageText"));
    connect(previous_, &QToolButton::clicked, this, &CreditsPage::previousPage);
    connect(next_, &QToolButton::clicked, this, &CreditsPage::nextPage);
    footer->addWidget(previous_);
    footer->addWidget(pageLabel_);
    footer->addWidget(next_);
    column->addLayout(footer);
}

// ---------------------------------------------------------------------------
// Layout

void CreditsPage::setTextScale(double scale) {
    // Zero, a negative number and NaN all fail the comparison and give 1, so the width limits in
    // relayout stay usable.
    textScale_ = scale > 0 ? scale : 1;
    relayout();
}

void CreditsPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Arranges the page for its present size and can run again at any time: it takes the cards and
// actions out of the grid before placing them. The width limits grow with the text scale, so
// larger text changes to the narrower arrangement earlier.
void CreditsPage::relayout() {
    // 48 is the content's left and right margin of 24 each. At scale 1 the wide arrangement needs
    // 1000 inside, a page 1048 wide; at scale 1.5 it needs 1500 inside.
    const int w = width() - 48;
    const double t = textScale_;
    wide_ = w >= 1000 * t;
    for (QWidget* card : cards_) overviewGrid_->removeWidget(card);
    overviewGrid_->removeWidget(actions_);
    // The grid remembers a column's stretch after its widgets have gone, so all five are reset;
    // otherwise columns used only by the wide arrangement would still claim space in the narrow
    // one.
    for (int c = 0; c < 5; ++c) overviewGrid_->setColumnStretch(c, 0);
    if (wide_) {
        for (int i = 0; i < cards_.size(); ++i) {
            overviewGrid_->addWidget(cards_[i], 0, i);
            overviewGrid_->setColumnStretch(i, 1);
        }
        overviewGrid_->addWidget(actions_, 0, 4, Qt::AlignRight | Qt::AlignVCenter);
    } else {
        const int perRow = w >= 560 * t ? 2 : 1;
        for (int i = 0; i < cards_.size(); ++i) overviewGrid_->addWidget(cards_[i], i / perRow, i % perRow);
        for (int c = 0; c < perRow; ++c) overviewGrid_->setColumnStretch(c, 1);
        // Rounds up to the first row below the cards and spans its full width. Four cards in two
        // columns give (4 + 1) / 2 = 2, the third row; in one column they give 4, the fifth.
        overviewGrid_->addWidget(actions_, (cards_.size() + perRow - 1) / perRow, 0, 1, perRow, Qt::AlignRight);
    }
    // A scale below 1 does not lower this limit, unlike the ones above. At scale 1 or less the
    // tabs and filters share a row from 1240 inside, and at 1.5 from 1860.
    toolbarOneRow_ = w >= 1240 * std::max(1.0, t);
    toolbar_->setDirection(toolbarOneRow_ ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (height() >= 520) {
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Undoes the setFixedHeight of the branch below, which sets both limits to 420; without
        // this the table would stay at that height after the window has grown again.
        tablePane_->setMinimumHeight(0);
        tablePane_->setMaximumHeight(QWIDGETSIZE_MAX);
    } else {
        // In a low window the whole page scrolls and the table keeps a fixed height, instead of
        // being squeezed to what the cards and toolbar leave.
        scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        tablePane_->setFixedHeight(420);
    }
}

// ---------------------------------------------------------------------------
// Drawing

void CreditsPage::redraw() {
    balancesTab_->setChecked(!transactionsShown_);
    transactionsTab_->setChecked(transactionsShown_);
    toolbarRight_->setCurrentIndex(transactionsShown_ ? 1 : 0);
    tables_->setCurrentIndex(transactionsShown_ ? 1 : 0);
    const std::optional<QString> chip = historyChipText();
    historyChip_->setVisible(chip.has_value());
    if (chip) historyChip_->setText(*chip);
    redrawOverview();
    if (transactionsShown_) redrawTransactions();
    else redrawBalances();
    redrawFooter();
}

void CreditsPage::redrawOverview() {
    // Taken from the holders before the search, so typing in the search field does not change the
    // totals. During a reload the old figures stay, as the lists are replaced only on success.
    const wallet::WalletTotals totals = wallet::walletTotals(holders_);
    // One value per card, in the order of the cards made in buildOverview.
    const double values[] = {totals.walletTotal, totals.creditOwed, summary_.addedToday, summary_.collectedToday};
    for (int i = 0; i < cardValues_.size(); ++i) {
        cardValues_[i]->refresh();
        cardValues_[i]->setAmount(values[i]);
    }
}

// Derives the two lists from the loaded customers: `holders_` feeds the totals and `found_` the
// table. It has to run after each change of the customers or the search text, and before the
// redraw that shows them.
void CreditsPage::refilter() {
    holders_ = wallet::balanceHolders(customers_);
    found_ = wallet::searchHolders(holders_, search_->text());
}

QList<POSCustomer> CreditsPage::shownBalances() const {
    // The stored page number is not used directly: shownPage works out the page for the present
    // number of found customers. The slice then starts at (page - 1) times the page size, so page
    // 1 starts at 0, and mid cuts a short last page at the end of the list.
    const int page = wallet::shownPage(balancesPage_, found_.size(), wallet::kBalancesPageSize);
    return found_.mid((page - 1) * wallet::kBalancesPageSize, wallet::kBalancesPageSize);
}

int CreditsPage::balancesPage() const {
    return wallet::shownPage(balancesPage_, found_.size(), wallet::kBalancesPageSize);
}

void CreditsPage::redrawBalances() {
    clearRows(balancesRowsLayout_);
    // Loading is tested first and the error second, so a retry shows the spinner at once and the
    // list is built only after a load that succeeded.
    if (loading_) {
        balancesBody_->setCurrentIndex(Loading);
        return;
    }
    if (loadError_) {
        balancesEmpty_->set(*loadError_, LineIcon::Badge, [this] { loadData(); });
        balancesBody_->setCurrentIndex(Empty);
        return;
    }
    const QList<POSCustomer> rows = shownBalances();
    if (rows.isEmpty()) {
        // An empty table has two causes: with no search text there are no holders to list,
        // otherwise the search found none. The empty function in place of a retry hides the
        // button.
        balancesEmpty_->set(search_->text().isEmpty() ? QStringLiteral("No wallet balances or credit owed")
                                                      : QStringLiteral("No customers match your search"),
                            LineIcon::CheckCircle, {});
        balancesBody_->setCurrentIndex(Empty);
        return;
    }
    for (int i = 0; i < rows.size(); ++i) balancesRowsLayout_->addWidget(balanceRow(rows[i], i));
    balancesRowsLayout_->addStretch(1);
    balancesBody_->setCurrentIndex(Rows);
}

QWidget* CreditsPage::balanceRow(const POSCustomer& c, int index) {
    auto* row = new QFrame(balancesRows_);
    row->setObjectName(QStringLiteral("balanceRow"));
    row->setFixedHeight(64);
    row->setFrameShape(QFrame::NoFrame);
    row->setStyleSheet(QStringLiteral("#balanceRow { border-bottom: 1px solid #EEEEEE; }"));
    Q_UNUSED(index);
    auto* layout = rowLayout(row);
    auto* name = new customers_ui::ElidedLabel(c.fullName, row);
    name->setObjectName(QStringLiteral("cellName"));
    name->setFont(theme::appFont(14, QFont::Bold));
    layout->addWidget(name, kBalanceStretch[0]);
    auto* phone = new customers_ui::ElidedLabel(customers_ui::orDash(c.phone), row);
    phone->setObjectName(QStringLiteral("cellPhone"));
    layout->addWidget(phone, kBalanceStretch[1]);
    auto* balance = new QWidget(row);
    balance->setObjectName(QStringLiteral("cellBalance"));
    // The cell's own width is ignored, so a long amount cannot widen this column in one row and
    // push it out of line with the header.
    balance->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* balanceColumn = new QVBoxLayout(balance);
    balanceColumn->setContentsMargins(0, 6, 0, 6);
    balanceColumn->setSpacing(0);
    if (c.creditBalance < 0) {
        auto* owed = new QLabel(QStringLiteral("Credit owed"), balance);
        owed->setObjectName(QStringLiteral("balanceLine"));
        owed->setFont(theme::appFont(11, QFont::DemiBold));
        owed->setStyleSheet(QStringLiteral("color: #C95555;"));
        balanceColumn->addWidget(owed);
    }
    auto* money = new Currency(context_.configs, balance);
    money->setObjectName(QStringLiteral("balanceAmount"));
    money->setFontWeight(QFont::Bold);
    // The amount is shown without its sign, as the "Credit owed" line above already marks a debt:
    // -12.5 appears as that line and 12.5. A NaN balance becomes an empty value rather than a
    // number.
    money->setAmount(std::isnan(c.creditBalance) ? QVariant() : QVariant(std::fabs(c.creditBalance)));
    balanceColumn->addWidget(money, 0, Qt::AlignLeft);
    layout->addWidget(balance, kBalanceStretch[2]);

    auto* actions = new QWidget(row);
    actions->setFixedWidth(kActionsWidth);
    auto* buttons = new QHBoxLayout(actions);
    buttons->setContentsMargins(0, 0, 0, 0);
    auto* history = new QPushButton(QStringLiteral("History"), actions);
    history->setObjectName(QStringLiteral("historyButton"));
    history->setFlat(true);
    history->setIcon(lineIcon(LineIcon::Refresh, theme::kBrand, 16));
    history->setStyleSheet(QStringLiteral("color: #0D6646;"));
    // `c` refers to an item of a list that ends with redrawBalances, so the click handlers capture
    // a copy of the customer.
    const POSCustomer customer = c;
    connect(history, &QPushButton::clicked, this, [this, customer] { showHistory(customer); });
    auto* edit = customers_ui::iconButton(Glyph::Edit, QStringLiteral("Update ") + c.fullName + QStringLiteral(" balance"), actions);
    edit->setObjectName(QStringLiteral("updateBalanceButton"));
    connect(edit, &QToolButton::clicked, this, [this, customer] { showUpdateDialog(customer); });
    buttons->addWidget(history);
    buttons->addWidget(edit);
    buttons->addStretch(1);
    layout->addWidget(actions);
    return row;
}

void CreditsPage::redrawTransactions() {
    clearRows(entriesRowsLayout_);
    if (entriesLoading_) {
        entriesBody_->setCurrentIndex(Loading);
        return;
    }
    // After a failed load the entries of the last good one are still held, so the error must be
    // tested before them.
    if (entriesError_) {
        entriesEmpty_->set(*entriesError_, LineIcon::Badge, [this] { loadTransactions(); });
        entriesBody_->setCurrentIndex(Empty);
        return;
    }
    // No page loaded yet and a loaded page without items look the same to the user. There is no
    // retry here, because nothing failed.
    if (!entries_ || entries_->items.isEmpty()) {
        entriesEmpty_->set(QStringLiteral("No transactions found"), LineIcon::Checklist, {});
        entriesBody_->setCurrentIndex(Empty);
        return;
    }
    for (int i = 0; i < entries_->items.size(); ++i) entriesRowsLayout_->addWidget(entryRow(entries_->items[i], i));
    entriesRowsLayout_->addStretch(1);
    entriesBody_->setCurrentIndex(Rows);
}

QWidget* CreditsPage::entryRow(const CustomerBalanceEntry& e, int) {
    auto* row = new QFrame(entriesRows_);
    row->setObjectName(QStringLiteral("entryRow"));
    row->setMinimumHeight(44);
    row->setStyleSheet(QStringLiteral("#entryRow { border-bottom: 1px solid #EEEEEE; }"));
    auto* layout = rowLayout(row);
    auto* when = new QLabel(QLocale().toString(e.createdAt, QStringLiteral("dd MMM yyyy, h:mm a")), row);
    when->setObjectName(QStringLiteral("cellTime"));
    layout->addWidget(when, kEntryStretch[0]);
    auto* who = new customers_ui::ElidedLabel(e.customerName, row);
    who->setFont(theme::appFont(13, QFont::DemiBold));
    layout->addWidget(who, kEntryStretch[1]);
    auto* type = new QLabel(wallet::entryLabel(e), row);
    type->setObjectName(QStringLiteral("cellType"));
    layout->addWidget(type, kEntryStretch[2]);

    auto* change = new QWidget(row);
    auto* changeRow = new QHBoxLayout(change);
    changeRow->setContentsMargins(0, 0, 0, 0);
    changeRow->setSpacing(2);
    // Zero counts as an addition and gets the green plus, here and in the sign below.
    const QColor ink = e.amount < 0 ? QColor(0xD3, 0x2F, 0x2F) : QColor(0x38, 0x8E, 0x3C);
    auto* sign = new QLabel(e.amount < 0 ? QStringLiteral("\u2212") : QStringLiteral("+"), change);
    sign->setStyleSheet(QStringLiteral("color: %1; font-weight: 600;").arg(ink.name()));
    auto* amount = new Currency(context_.configs, change);
    amount->setColor(ink);
    // The sign has its own label, so the amount is passed without it: -250 becomes a red minus
    // followed by 250.
    amount->setAmount(static_cast<qint64>(std::llabs(e.amount)));
    changeRow->addWidget(sign);
    changeRow->addWidget(amount);
    changeRow->addStretch(1);
    layout->addWidget(change, kEntryStretch[3]);

    auto* after = new Currency(context_.configs, row);
    after->setAmount(e.balanceAfter);
    layout->addWidget(after, kEntryStretch[4]);
    return row;
}

// Works out which page buttons can be used. Both are off while the shown table loads, and each is
// off at its end of the list: on page 1 of 3 only "next" is on, on page 3 only "previous".
void CreditsPage::redrawFooter() {
    showing_->setText(showingText());
    pageLabel_->setText(pageText());
    int page = 1;
    int pages = 1;
    bool busy = false;
    if (transactionsShown_) {
        page = transactionsPage_;
        // Uses the total reported with the last loaded page, not the number of items held, which
        // is one page at most. Before the first load the total counts as 0.
        pages = wallet::pageCount(entries_ ? entries_->total : 0, wallet::kEntriesPageSize);
        busy = entriesLoading_;
    } else {
        page = balancesPage();
        pages = wallet::pageCount(found_.size(), wallet::kBalancesPageSize);
        busy = loading_;
    }
    previous_->setEnabled(!busy && page > 1);
    next_->setEnabled(!busy && page < pages);
}

QString CreditsPage::showingText() const {
    if (transactionsShown_)
        return wallet::showingText(transactionsPage_, wallet::kEntriesPageSize, entries_ ? entries_->total : 0);
    return wallet::showingText(balancesPage(), wallet::kBalancesPageSize, found_.size());
}

QString CreditsPage::pageText() const {
    if (transactionsShown_) return wallet::pageText(transactionsPage_, wallet::kEntriesPageSize, entries_ ? entries_->total : 0);
    return wallet::pageText(balancesPage(), wallet::kBalancesPageSize, found_.size());
}

// Tells in words what the visible table shows: "loading", the message of the empty state, or
// "rows". It reads the widgets rather than the state fields, so it gives what was last drawn.
QString CreditsPage::bodyText() const {
    QStackedWidget* body = transactionsShown_ ? entriesBody_ : balancesBody_;
    switch (body->currentIndex()) {
        case Loading: return QStringLiteral("loading");
        case Empty: return (transactionsShown_ ? entriesEmpty_ : balancesEmpty_)->message();
        default: return QStringLiteral("rows");
    }
}

// Pairs each card's label with its amount by index, which works because buildOverview adds to
// `cards_` and `cardValues_` together.
QStringList CreditsPage::statTexts() const {
    QStringList out;
    for (int i = 0; i < cards_.size(); ++i)
        out << cards_[i]->findChild<QLabel*>(QStringLiteral("statLabel"))->text() + QStringLiteral(" ") + cardValues_[i]->amountText();
    return out;
}

QStringList CreditsPage::entryLabels() const {
    QStringList out;
    if (!entries_) return out;
    for (const CustomerBalanceEntry& e : entries_->items) out << wallet::entryLabel(e);
    return out;
}

std::optional<QString> CreditsPage::historyChipText() const {
    if (!historyId_) return std::nullopt;
    // A customer filter without a usable name still needs a chip, since the chip is how the user
    // removes the filter, so a general word stands in.
    return historyName_ && !historyName_->isEmpty() ? *historyName_ : QStringLiteral("Customer");
}

// ---------------------------------------------------------------------------
// Loading and actions

QCoro::Task<void> CreditsPage::loadData() {
    QPointer<CreditsPage> self(this);
    // The number marks this load. If load 4 is still waiting when load 5 starts, the counter is 5
    // when 4 returns, so 4 stops without touching anything and 5 ends the loading state.
    const int request = ++dataRequest_;
    loading_ = true;
    loadError_.reset();
    redraw();
    // A local of the coroutine, so it lives until both tasks are finished, even if the page is
    // destroyed meanwhile.
    PosCustomers client = context_.customers();
    const QDate today = context_.clock().date();
    // QCoro tasks start when they are made, so both requests are under way before the first wait,
    // and the load takes about as long as the slower one.
    QCoro::Task<QList<POSCustomer>> customersTask = client.getAllCustomers();
    QCoro::Task<CustomerCreditSummary> summaryTask = client.getCreditSummary(today);
    std::optional<QString> failure;
    QList<POSCustomer> customers;
    CustomerCreditSummary summary;
    try {
        customers = co_await customersTask;
    } catch (const std::exception& e) {
        failure = errorText(e, QStringLiteral("Unable to load wallet balances."));
    }
    // The summary is awaited even when the customers failed, each in its own try block. If both
    // fail, the first message is kept.
    try {
        summary = co_await summaryTask;
    } catch (const std::exception& e) {
        if (!failure) failure = errorText(e, QStringLiteral("Unable to load wallet balances."));
    }
    // Only the newest load is applied: an older one ending late must not put old balances back.
    if (!self || request != self->dataRequest_) co_return;
    if (failure) {
        loadError_ = failure;
    } else {
        customers_ = std::move(customers);
        summary_ = summary;
        refilter();
    }
    loading_ = false;
    redraw();
}

// Fetches one page of entries for the present customer, type and page number. Callers set those
// fields first and then call this, without a redraw of their own, because it redraws at once in
// the loading state.
QCoro::Task<void> CreditsPage::loadTransactions() {
    QPointer<CreditsPage> self(this);
    const int request = ++entriesRequest_;
    entriesLoading_ = true;
    entriesError_.reset();
    redraw();
    PosCustomers client = context_.customers();
    // An empty type stands for no filter and is passed on as a missing value, not as an empty
    // string.
    const std::optional<QString> kind = kind_.isEmpty() ? std::nullopt : std::optional<QString>(kind_);
    std::optional<CustomerBalanceEntriesPage> page;
    std::optional<QString> failure;
    try {
        QCoro::Task<CustomerBalanceEntriesPage> load = client.getBalanceEntries(historyId_, kind, transactionsPage_);
        page = co_await load;
    } catch (const std::exception& e) {
        failure = errorText(e, QStringLiteral("Unable to load wallet transactions."));
    }
    // A destroyed page is caught by the first test, before a member is read. The second drops a
    // late answer, for example for page 1 when the user has since gone to page 2.
    if (!self || request != self->entriesRequest_) co_return;
    if (failure) entriesError_ = failure;
    else entries_ = std::move(page);
    entriesLoading_ = false;
    redraw();
}

// Reloads the balances and then, if the transactions are on show, their current page. With the
// other tab open the second load can be left out, because selectTab fetches the entries when the
// user switches.
QCoro::Task<void> CreditsPage::refresh() {
    QPointer<CreditsPage> self(this);
    QCoro::Task<void> data = loadData();
    co_await data;
    // The page may have been closed or the tab changed during the wait, so both are looked at only
    // now.
    if (!self || !self->transactionsShown_) co_return;
    QCoro::Task<void> entries = self->loadTransactions();
    co_await entries;
}

void CreditsPage::selectTab(bool transactions) {
    if (transactions == transactionsShown_) {
        // A click on the tab already shown unchecks its button, as Qt toggles checkable buttons by
        // itself; the redraw checks it again.
        redraw();
        return;
    }
    transactionsShown_ = transactions;
    // loadTransactions redraws on its own, so only the way back to the balances needs a redraw
    // here.
    if (transactions) loadTransactions();
    else redraw();
}

// Switches to the transactions of one customer, from the first page. The type filter is kept, so
// the list may show only part of that customer's entries.
void CreditsPage::showHistory(const POSCustomer& customer) {
    transactionsShown_ = true;
    historyId_ = customer.id;
    historyName_ = customer.fullName;
    transactionsPage_ = 1;
    loadTransactions();
}

void CreditsPage::setKindFilter(const QString& kind) {
    kind_ = kind;
    const int index = kindChoice_->findData(kind);
    // Brings the box in line when the filter is set from code. A type that the box does not list
    // leaves its selection as it was, but is still used for the load.
    if (index >= 0 && kindChoice_->currentIndex() != index) kindChoice_->setCurrentIndex(index);
    transactionsPage_ = 1;
    loadTransactions();
}

void CreditsPage::clearHistoryCustomer() {
    historyId_.reset();
    historyName_.reset();
    transactionsPage_ = 1;
    loadTransactions();
}

void CreditsPage::nextPage() {
    if (transactionsShown_) {
        ++transactionsPage_;
        loadTransactions();
    } else {
        // Counts from the page on display, not from the stored number, which may lie beyond the
        // end after a search or reload has shortened the list.
        balancesPage_ = balancesPage() + 1;
        redraw();
    }
}

void CreditsPage::previousPage() {
    if (transactionsShown_) {
        // Without this check a call on the first page would ask for page 0.
        if (transactionsPage_ <= 1) return;
        --transactionsPage_;
        loadTransactions();
    } else {
        balancesPage_ = std::max(1, balancesPage() - 1);
        redraw();
    }
}

// Opens the balance dialog for one customer with two callbacks: one reloads the page, the other
// goes to the customer's history. Both hold a QPointer, as the page may be gone by the time they
// are called.
UpdateCreditDialog* CreditsPage::showUpdateDialog(const POSCustomer& customer) {
    QPointer<CreditsPage> self(this);
    return showUpdateCreditDialog(
        this, context_, customer,
        [self]() -> QCoro::Task<void> {
            if (!self) co_return;
            // Awaiting the refresh means that the task given to the dialog ends only when the new
            // data has been loaded.
            QCoro::Task<void> again = self->refresh();
            co_await again;
        },
        [self, customer] {
            if (self) self->showHistory(customer);
        });
}

void CreditsPage::openAddCredit() {
    // The customer picker reads from the cache, so without one there is nothing to open.
    if (!context_.cache) return;
    QPointer<CreditsPage> self(this);
    // The picker gets only a raw pointer to this client. The callback below captures the shared
    // pointer, which keeps the client alive for as long as the callback exists.
    auto client = std::make_shared<PosCustomers>(context_.customers());
    QWidget* from = context_.dialogParent ? context_.dialogParent.data() : this;
    ModalSheet* sheet = selectCustomer(
        from, *context_.cache, client.get(),
        [self, client](POSCustomer picked, ModalSheet* picker) {
            // The picker is closed before the update dialog opens, so the dialog does not come up
            // on top of it.
            if (picker) picker->close();
            if (self) self->showUpdateDialog(picked);
        });
    Q_UNUSED(sheet);
}

}  // namespace kelvora::app
