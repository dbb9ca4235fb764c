/*
 * Shows customers as a table loaded from the server one page at a time, with filters above it and
 * paging below. User actions change the shared state (page, rows per page, search term, type,
 * balance) and then call fetchPage, which stores the returned rows and total and redraws through
 * rebuildRows and refresh. Loads may overlap, so fetchPage numbers them with requests_ and drops
 * an answer that is no longer the latest. The dialogs for adding, editing and importing report
 * back through callbacks that hold a QPointer, since the screen may be gone by then.
 */
#include "screens/customers/customers_index.h"

#include <QAction>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtDebug>
#include <cmath>

#include "components/common/glossy_button.h"
#include "components/common/spinner.h"
#include "components/widgets/currency.h"
#include "screens/customers/customer_details_dialog.h"
#include "screens/customers/customer_forms.h"
#include "screens/customers/customer_view_parts.h"
#include "screens/customers/import_customers_dialog.h"
#include "theme/theme.h"

namespace kelvora::app {
namespace {

using customers_ui::Glyph;

// The values are page indexes of body_. buildTable inserts its pages at these positions, and
// refresh and bodyText read them back, so the order here and the insertions have to stay in step.
enum Body { Loading, Failed, Empty, Rows };

// Relative widths of the columns before the fixed actions column.
constexpr int kStretch[] = {3, 2, 2, 3, 2, 2};
// Used for the blank last cell of the header and for the edit button's cell in a row, which keeps
// the stretched columns of both equally wide.
constexpr int kActionsWidth = 52;
// Shown for failures that are not a CustomerApiException; the technical text of those goes to the
// debug log instead.
const QString kLoadFailed = QStringLiteral("Unable to load customers. Try again.");

// A row of the table: a press anywhere but on its edit button opens the customer.
class CustomerRowFrame : public QFrame {
public:
    // The callback is invoked without a check, so it must not be empty.
    CustomerRowFrame(std::function<void()> open, QWidget* parent) : QFrame(parent), open_(std::move(open)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // Acts on release, and only inside the frame, so a press that is dragged off the row opens
    // nothing. The cell labels ignore mouse events, which then reach this frame, while the edit
    // button consumes its own.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open_();
    }

private:
    std::function<void()> open_;
};

// The header and the rows both use this layout. Equal margins and spacing, together with the
// kStretch factors, make their columns line up although they are separate widgets.
QHBoxLayout* columnsLayout(QWidget* row) {
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(16, 0, 8, 0);
    layout->setSpacing(12);
    return layout;
}

// Puts a small caption above a control. The wrapper has no parent until the caller adds it to a
// layout, and the control moves from its first parent into the wrapper. The caption also becomes
// the accessible name, because the label is not set as the control's buddy.
QWidget* labelled(const QString& label, QWidget* control, int maxWidth) {
    auto* wrap = new QWidget;
    auto* column = new QVBoxLayout(wrap);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* title = new QLabel(label, wrap);
    title->setFont(theme::appFont(12, QFont::DemiBold));
    title->setStyleSheet(QStringLiteral("color: #616161;"));
    column->addWidget(title);
    column->addWidget(control);
    control->setMinimumHeight(40);
    control->setAccessibleName(label);
    wrap->setMaximumWidth(maxWidth);
    wrap->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    return wrap;
}

}  // namespace

// The three build steps come before refresh, which writes to widgets that they create. The search
// timer is single shot: typing restarts it, and applySearch runs once the typing has paused for
// kSearchDebounceMs.
CustomersIndex::CustomersIndex(CustomersContext context, QWidget* parent) : QWidget(parent), context_(std::move(context)) {
    setObjectName(QStringLiteral("customersIndex"));
    searchTimer_.setSingleShot(true);
    searchTimer_.setInterval(kSearchDebounceMs);
    connect(&searchTimer_, &QTimer::timeout, this, &CustomersIndex::applySearch);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(16);
    buildHeader(column);
    buildTable(column);
    buildFooter(column);
    refresh();
    // The first load after the first frame, while the screen still exists.
    QTimer::singleShot(0, this, [this] { fetchPage(); });
}

// A load may still be waiting for the server here. The flag and the raised request number make its
// check fail even while the QPointer in fetchPage is not yet cleared, which happens later in the
// base class destructors.
CustomersIndex::~CustomersIndex() {
    closed_ = true;
    ++requests_;
    searchTimer_.stop();
}

// ---------------------------------------------------------------------------
// Building

void CustomersIndex::buildHeader(QVBoxLayout* column) {
    // Filters and buttons sit in two separate containers so that arrangeHeader can move each as a
    // whole between the one-row and two-row forms.
    filters_ = new QWidget(this);
    auto* row = new QHBoxLayout(filters_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    search_ = new QLineEdit(filters_);
    search_->setMaxLength(kSearchMaxLength);
    search_->setPlaceholderText(QStringLiteral("Name, customer ID, phone, or email"));
    search_->addAction(customers_ui::glyphIcon(Glyph::Search, theme::kGrey700), QLineEdit::LeadingPosition);
    clearAction_ = search_->addAction(customers_ui::glyphIcon(Glyph::Close, theme::kGrey700), QLineEdit::TrailingPosition);
    clearAction_->setToolTip(QStringLiteral("Clear search"));
    clearAction_->setText(QStringLiteral("Clear search"));
    clearAction_->setVisible(false);
    connect(clearAction_, &QAction::triggered, this, &CustomersIndex::clearSearch);
    connect(search_, &QLineEdit::textChanged, this, &CustomersIndex::onSearchChanged);
    QWidget* searchBox = labelled(QStringLiteral("Search customers"), search_, 290);
    searchBox->setMinimumWidth(240);
    row->addWidget(searchBox, 290);

    // setTypeFilter selects items by position (0 all, 1 individual, 2 business), so the order of
    // these items is part of its logic.
    typeChoice_ = new QComboBox(filters_);
    typeChoice_->addItem(QStringLiteral("All types"));
    typeChoice_->addItem(QStringLiteral("Individual"), customerTypeName(CustomerType::Individual));
    typeChoice_->addItem(QStringLiteral("Business"), customerTypeName(CustomerType::Business));
    // The activated signal comes from a user's choice and not from setCurrentIndex. The setter can
    // therefore update the box itself without causing a second load.
    connect(typeChoice_, &QComboBox::activated, this, [this](int index) {
        setTypeFilter(index == 0 ? std::nullopt
                                 : std::optional<CustomerType>(index == 2 ? CustomerType::Business : CustomerType::Individual));
    });
    row->addWidget(labelled(QStringLiteral("Type"), typeChoice_, 150), 150);

    balanceChoice_ = new QComboBox(filters_);
    // The first item has no data and stands for no filter. The data of the others is the value
    // handed to getCustomerPage, and setBalanceFilter finds an item by it.
    balanceChoice_->addItem(QStringLiteral("All balances"));
    balanceChoice_->addItem(QStringLiteral("Has wallet funds"), QStringLiteral("outstanding"));
    balanceChoice_->addItem(QStringLiteral("Zero balance"), QStringLiteral("clear"));
    balanceChoice_->addItem(QStringLiteral("Credit owed"), QStringLiteral("credit"));
    connect(balanceChoice_, &QComboBox::activated, this, [this](int index) {
        setBalanceFilter(index == 0 ? std::nullopt : std::optional<QString>(balanceChoice_->itemData(index).toString()));
    });
    row->addWidget(labelled(QStringLiteral("Balance"), balanceChoice_, 160), 160);
    // The sum of the three maximum widths and the two gaps: 290 + 12 + 150 + 12 + 160 = 624.
    filters_->setMaximumWidth(624);

    actions_ = new QWidget(this);
    auto* buttons = new QHBoxLayout(actions_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(12);
    auto* import = new GlossyButton(QStringLiteral("Import Customers"), actions_);
    import->setObjectName(QStringLiteral("importCustomersButton"));
    import->setVariant(GlossyButtonVariant::secondary);
    import->setIcon(customers_ui::glyphIcon(Glyph::Upload, theme::kBrand));
    import->setButtonHeight(44);
    import->setAction([this] { importCustomers(); });
    // The handlers of both buttons drop the returned Task. A QCoro coroutine starts at once and
    // runs on without it, so the dialog still opens and its callback still works.
    auto* add = new GlossyButton(QStringLiteral("Add Customer"), actions_);
    add->setObjectName(QStringLiteral("addCustomerButton"));
    add->setBackgroundColor(theme::kBrand);
    add->setIcon(customers_ui::glyphIcon(Glyph::AddPerson, Qt::white));
    add->setButtonHeight(44);
    add->setAction([this] { addCustomer(); });
    buttons->addWidget(import);
    buttons->addWidget(add);

    headerGrid_ = new QGridLayout;
    headerGrid_->setContentsMargins(0, 0, 0, 0);
    headerGrid_->setVerticalSpacing(12);
    column->addLayout(headerGrid_);
    // The grid is still empty here, so this call places both containers whatever wide_ holds.
    arrangeHeader();
}

// Places filters and buttons side by side from kWideLayoutWidth upwards and on two rows below it.
// It runs on every resize, so it returns early unless the form changes; the count test lets the
// first call through.
void CustomersIndex::arrangeHeader() {
    const bool wide = width() >= kWideLayoutWidth;
    if (headerGrid_->count() && wide == wide_) return;
    wide_ = wide;
    // Taking a widget out of the grid leaves it a child of this screen, so nothing is destroyed
    // between removing and adding.
    headerGrid_->removeWidget(filters_);
    headerGrid_->removeWidget(actions_);
    if (wide_) {
        headerGrid_->addWidget(filters_, 0, 0, Qt::AlignLeft | Qt::AlignBottom);
        headerGrid_->addWidget(actions_, 0, 1, Qt::AlignRight | Qt::AlignBottom);
    } else {
        // Spanning both columns lets each container use the full width in the narrow form, instead
        // of the width of one grid column.
        headerGrid_->addWidget(filters_, 0, 0, 1, 2, Qt::AlignLeft);
        headerGrid_->addWidget(actions_, 1, 0, 1, 2, Qt::AlignRight);
    }
}

void CustomersIndex::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    arrangeHeader();
}

void CustomersIndex::buildTable(QVBoxLayout* column) {
    // Two scroll areas share the work. This outer one scrolls sideways and carries the header
    // along with the rows; the inner one further down scrolls the rows vertically, so the header
    // stays in place.
    auto* sideways = new QScrollArea(this);
    sideways->setObjectName(QStringLiteral("customersTableScroll"));
    sideways->setWidgetResizable(true);
    sideways->setFrameShape(QFrame::NoFrame);
    sideways->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sideways->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    sideways->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));

    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("customersTable"));
    // The panel follows the width of the scroll area but not below this minimum; in a narrower
    // window the horizontal bar appears instead of the columns shrinking further.
    panel->setMinimumWidth(kTableMinWidth);
    // The name selector limits the border and background to the panel. A bare rule would be
    // inherited by the child widgets.
    panel->setStyleSheet(QStringLiteral("#customersTable { background: white; border: 1px solid #E0E0E0; border-radius: 12px; }"));
    auto* panelColumn = new QVBoxLayout(panel);
    panelColumn->setContentsMargins(1, 1, 1, 1);
    panelColumn->setSpacing(0);

    auto* header = new QWidget(panel);
    header->setObjectName(QStringLiteral("customersTableHeader"));
    header->setFixedHeight(48);
    // The corner radius of 11 is the panel's 12 less its border of 1 pixel, for which the panel
    // layout's margins leave room.
    header->setStyleSheet(QStringLiteral("#customersTableHeader { background: #F5F7F6; border-top-left-radius: 11px;"
                                         " border-top-right-radius: 11px; border-bottom: 1px solid #E0E0E0; }"));
    auto* headerRow = columnsLayout(header);
    const QStringList titles{QStringLiteral("Customer"), QStringLiteral("Customer ID"), QStringLiteral("Phone"),
                             QStringLiteral("Email"),    QStringLiteral("Type"),        QStringLiteral("Wallet / credit")};
    for (int i = 0; i < titles.size(); ++i) {
        auto* title = new customers_ui::ElidedLabel(titles[i], header);
        title->setFont(theme::appFont(12, QFont::Bold));
        title->setStyleSheet(QStringLiteral("color: #616161;"));
        headerRow->addWidget(title, kStretch[i]);
    }
    // An empty cell above the edit buttons. Without it the stretched titles would spread over that
    // width and no longer match the rows.
    auto* actionsTitle = new QWidget(header);
    actionsTitle->setFixedWidth(kActionsWidth);
    headerRow->addWidget(actionsTitle);
    panelColumn->addWidget(header);

    body_ = new QStackedWidget(panel);
    auto* loading = new QWidget;
    (new QVBoxLayout(loading))->addWidget(new Spinner(30, 3), 0, Qt::AlignCenter);
    body_->insertWidget(Loading, loading);

    auto* failed = new QWidget;
    auto* failedColumn = new QVBoxLayout(failed);
    failedColumn->addStretch(1);
    errorText_ = new QLabel(failed);
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setWordWrap(true);
    errorText_->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    failedColumn->addWidget(errorText_);
    auto* retry = new QPushButton(QStringLiteral("Try again"), failed);
    // Repeats the load with the page and filters as they stand, since a failed load leaves them
    // unchanged.
    connect(retry, &QPushButton::clicked, this, [this] { fetchPage(); });
    failedColumn->addWidget(retry, 0, Qt::AlignCenter);
    failedColumn->addStretch(1);
    body_->insertWidget(Failed, failed);

    auto* empty = new QWidget;
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch(1);
    auto* people = new QLabel(empty);
    people->setPixmap(customers_ui::glyphIcon(Glyph::People, theme::kGrey500, 40).pixmap(40, 40));
    emptyColumn->addWidget(people, 0, Qt::AlignCenter);
    emptyText_ = new QLabel(empty);
    emptyText_->setAlignment(Qt::AlignCenter);
    emptyText_->setStyleSheet(QStringLiteral("color: #616161;"));
    emptyColumn->addWidget(emptyText_);
    auto* clear = new QPushButton(QStringLiteral("Clear filters"), empty);
    clear->setObjectName(QStringLiteral("clearFiltersButton"));
    // The button's visibility is set in refresh, as the Empty page also serves a store without
    // customers, where there is nothing to clear.
    connect(clear, &QPushButton::clicked, this, &CustomersIndex::clickClearFilters);
    clearFilters_ = clear;
    emptyColumn->addWidget(clear, 0, Qt::AlignCenter);
    emptyColumn->addStretch(1);
    body_->insertWidget(Empty, empty);

    // Sideways scrolling is left to the outer area, otherwise the rows could move apart from the
    // header.
    auto* rowsScroll = new QScrollArea;
    rowsScroll->setWidgetResizable(true);
    rowsScroll->setFrameShape(QFrame::NoFrame);
    rowsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    rowsHost_ = new QWidget;
    rowsHost_->setObjectName(QStringLiteral("customersRows"));
    rowsHost_->setStyleSheet(QStringLiteral("#customersRows { background: white; }"));
    rowsLayout_ = new QVBoxLayout(rowsHost_);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(0);
    rowsScroll->setWidget(rowsHost_);
    body_->insertWidget(Rows, rowsScroll);
    panelColumn->addWidget(body_, 1);

    sideways->setWidget(panel);
    column->addWidget(sideways, 1);
}

void CustomersIndex::buildFooter(QVBoxLayout* column) {
    auto* footer = new QHBoxLayout;
    footer->setSpacing(12);
    showing_ = new QLabel(this);
    footer->addWidget(showing_);
    footer->addStretch(1);
    footer->addWidget(new QLabel(QStringLiteral("Rows per page"), this));
    rowsChoice_ = new QComboBox(this);
    rowsChoice_->setAccessibleName(QStringLiteral("Rows per page"));
    // The number is stored as item data too, which the handler below reads and setRowsPerPage
    // searches for.
    for (int n : {10, 25, 50}) rowsChoice_->addItem(QString::number(n), n);
    // Selects 25 in the box and nothing more, as activated is not emitted here. rowsPerPage_ has
    // to start at the same value for the box to be true.
    rowsChoice_->setCurrentIndex(1);
    connect(rowsChoice_, &QComboBox::activated, this, [this](int index) { setRowsPerPage(rowsChoice_->itemData(index).toInt()); });
    footer->addWidget(rowsChoice_);
    footer->addSpacing(12);
    previous_ = customers_ui::iconButton(Glyph::ChevronLeft, QStringLiteral("Previous page"), this);
    next_ = customers_ui::iconButton(Glyph::ChevronRight, QStringLiteral("Next page"), this);
    pageLabel_ = new QLabel(this);
    connect(previous_, &QToolButton::clicked, this, &CustomersIndex::previousPage);
    connect(next_, &QToolButton::clicked, this, &CustomersIndex::nextPage);
    footer->addWidget(previous_);
    footer->addWidget(pageLabel_);
    footer->addWidget(next_);
    column->addLayout(footer);
}

// Builds the widget for rows_[index], which must exist. The click handlers keep the index and not
// the customer, so the widgets have to be rebuilt whenever rows_ changes; fetchPage does this
// before it returns to the event loop. The object names set here are the keys by which rowTexts
// finds the cells.
QWidget* CustomersIndex::customerRow(int index) {
    const POSCustomer& c = rows_[index];
    auto* row = new CustomerRowFrame([this, index] { openDetails(index); }, rowsHost_);
    row->setObjectName(QStringLiteral("customerRow"));
    row->setMinimumHeight(58);
    row->setAutoFillBackground(true);
    QPalette palette = row->palette();
    // Rows at odd indexes get a faint tint and those at even indexes are white. The palette colour
    // shows because autoFillBackground is on.
    palette.setColor(QPalette::Window, index % 2 ? theme::withOpacity(theme::kBrand, 0.035) : QColor(Qt::white));
    row->setPalette(palette);
    auto* layout = columnsLayout(row);

    auto* who = new QWidget(row);
    // With an ignored size hint the cell's width comes from its stretch factor alone. A long name
    // would otherwise widen this column in one row and break the alignment.
    who->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* whoRow = new QHBoxLayout(who);
    whoRow->setContentsMargins(0, 0, 0, 0);
    whoRow->setSpacing(10);
    auto* badge = new customers_ui::CustomerBadge(c.fullName, 32, who);
    badge->setObjectName(QStringLiteral("cellBadge"));
    whoRow->addWidget(badge);
    auto* name = new customers_ui::ElidedLabel(c.fullName, who);
    name->setObjectName(QStringLiteral("cellName"));
    name->setFont(theme::appFont(14, QFont::DemiBold));
    whoRow->addWidget(name, 1);
    layout->addWidget(who, kStretch[0]);

    const QList<std::pair<QString, QString>> texts{{QStringLiteral("cellCode"), customers_ui::orDash(c.customerId)},
                                                   {QStringLiteral("cellPhone"), customers_ui::orDash(c.phone)},
                                                   {QStringLiteral("cellEmail"), customers_ui::orDash(c.email)},
                                                   {QStringLiteral("cellType"), customers_ui::typeLabel(c)}};
    // Column 0 is the customer cell added above, so text i belongs to column i + 1; the type, at i
    // = 3, uses kStretch[4].
    for (int i = 0; i < texts.size(); ++i) {
        auto* cell = new customers_ui::ElidedLabel(texts[i].second, row);
        cell->setObjectName(texts[i].first);
        layout->addWidget(cell, kStretch[i + 1]);
    }

    auto* balance = new QWidget(row);
    balance->setObjectName(QStringLiteral("cellBalance"));
    balance->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* balanceColumn = new QVBoxLayout(balance);
    balanceColumn->setContentsMargins(0, 6, 0, 6);
    balanceColumn->setSpacing(0);
    // The balance is rounded to a whole number first, halves away from zero, and the cases below
    // go by the result: 0.4 and -0.4 both show a dash, while -0.5 becomes -1 and counts as credit
    // owed.
    const qint64 amount = std::llround(c.creditBalance);
    if (amount == 0) {
        auto* dash = new QLabel(QStringLiteral("\u2014"), balance);
        dash->setObjectName(QStringLiteral("balanceLine"));
        balanceColumn->addWidget(dash);
    } else {
        if (amount < 0) {
            auto* owed = new QLabel(QStringLiteral("Credit owed"), balance);
            owed->setObjectName(QStringLiteral("balanceLine"));
            owed->setFont(theme::appFont(11, QFont::DemiBold));
            owed->setStyleSheet(QStringLiteral("color: #D32F2F;"));
            balanceColumn->addWidget(owed);
        }
        // The amount is shown without its sign, because the line above already tells a negative
        // balance apart: -1250 appears as "Credit owed" over 1250.
        auto* money = new Currency(context_.configs, balance);
        money->setObjectName(QStringLiteral("balanceAmount"));
        money->setFontSize(13);
        money->setSignSize(13);
        money->setAmount(static_cast<qint64>(std::llabs(amount)));
        balanceColumn->addWidget(money, 0, Qt::AlignLeft);
    }
    layout->addWidget(balance, kStretch[5]);

    auto* edit = customers_ui::iconButton(Glyph::Edit, QStringLiteral("Edit %1").arg(c.fullName), row);
    edit->setObjectName(QStringLiteral("editCustomerButton"));
    // The index is checked again in editCustomer, so one that no longer fits rows_ opens nothing.
    connect(edit, &QToolButton::clicked, this, [this, index] { editCustomer(index); });
    auto* actions = new QWidget(row);
    actions->setFixedWidth(kActionsWidth);
    (new QHBoxLayout(actions))->addWidget(edit);
    actions->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(actions);
    return row;
}

// ---------------------------------------------------------------------------
// Loading

QCoro::Task<void> CustomersIndex::fetchPage() {
    // Loads the current page with the current filters and shows the outcome. Callers set the state
    // first and may call this while another load is running; the newer load wins.
    if (closed_) co_return;
    QPointer<CustomersIndex> self(this);
    // Taking a new number makes older loads that are still waiting stale.
    const int request = ++requests_;
    loading_ = true;
    error_.reset();
    // Shows the spinner and disables the paging buttons before the first wait.
    refresh();
    const int page = page_;
    // Has to be asked after the wait and before members are touched. The QPointer is tested first,
    // as this may no longer exist; the number then tells whether a later load has taken over.
    auto current = [&] { return self && !self->closed_ && self->requests_ == request; };
    try {
        PosCustomers client = context_.customers();
        const std::optional<QString> type = type_ ? std::optional<QString>(customerTypeName(*type_)) : std::nullopt;
        const CustomerPageResult result = co_await client.getCustomerPage(page, rowsPerPage_, searchTerm_, type, balance_);
        if (!current()) co_return;
        // With 25 rows per page and the total down to 50, page 3 comes back empty and page 2 is
        // loaded. If that is empty too the step repeats, and it ends at page 1 at the latest. A
        // total of 0 is a true empty result and is shown as such.
        if (result.items.isEmpty() && result.total > 0 && page_ > 1) {
            // The page ran past the end (deletes elsewhere): the one before it.
            --page_;
            // The new load sets its own number and leaves loading_ on, so the spinner stays until
            // that load has finished.
            fetchPage();
            co_return;
        }
        rows_ = result.items;
        total_ = result.total;
    } catch (const std::exception& e) {
        // A failure of an outdated load is dropped as well; it would otherwise replace the newer
        // load's rows with an error.
        if (!current()) co_return;
        const auto* own = dynamic_cast<const CustomerApiException*>(&e);
        if (!own) qDebug().noquote() << "Loading customers failed:" << e.what();
        // A CustomerApiException brings a message meant for the user. Other exceptions get the
        // general text.
        error_ = own ? own->message() : kLoadFailed;
        // Old rows and the old total would contradict the error, so the footer then counts 0
        // customers on page 1 of 1 or on the page that was asked for.
        rows_.clear();
        total_ = 0;
    }
    // Stale loads return earlier and leave loading_ alone, as it then belongs to the newer one.
    loading_ = false;
    rebuildRows();
    refresh();
}

void CustomersIndex::onSearchChanged(const QString& text) {
    clearAction_->setVisible(!text.isEmpty());
    searchTimer_.start();  // restarts a pending one
}

// Compares the trimmed text with the term in use, so typing a space after "ann" does not load
// again. A new term goes back to page 1, since the old page may not exist in the new result.
void CustomersIndex::applySearch() {
    if (closed_) return;
    const QString term = search_->text().trimmed();
    if (term == searchTerm_) return;
    searchTerm_ = term;
    page_ = 1;
    fetchPage();
}

// Clears the search at once, without the typing delay, and loads page 1. The other filters stay.
void CustomersIndex::clearSearch() {
    searchTimer_.stop();
    {
        // With textChanged blocked the timer is not restarted. onSearchChanged does not run
        // either, so the clear button has to be hidden by hand below.
        const QSignalBlocker quiet(search_);
        search_->clear();
    }
    clearAction_->setVisible(false);
    searchTerm_.clear();
    page_ = 1;
    fetchPage();
}

// Resets the search, both filters and the page but loads nothing: callers follow it with
// fetchPage. Until then the old rows stay in rows_. The number of rows per page is kept.
void CustomersIndex::resetFilters() {
    if (closed_) return;
    searchTimer_.stop();
    {
        const QSignalBlocker quiet(search_);
        search_->clear();
    }
    clearAction_->setVisible(false);
    searchTerm_.clear();
    type_.reset();
    balance_.reset();
    page_ = 1;
    typeChoice_->setCurrentIndex(0);
    balanceChoice_->setCurrentIndex(0);
    // Brings the texts that depend on hasFilters and the page number up to date before the load
    // begins.
    refresh();
}

// Sets the box as well as the filter, so a call from code and a user's choice end in the same
// state. No value means all types.
void CustomersIndex::setTypeFilter(std::optional<CustomerType> type) {
    type_ = type;
    typeChoice_->setCurrentIndex(!type ? 0 : *type == CustomerType::Business ? 2 : 1);
    page_ = 1;
    fetchPage();
}

void CustomersIndex::setBalanceFilter(std::optional<QString> balance) {
    balance_ = balance;
    // findData gives -1 for a value that is not in the box; the max turns this into item 0, as
    // index -1 would leave the box blank.
    balanceChoice_->setCurrentIndex(balance ? std::max(0, balanceChoice_->findData(*balance)) : 0);
    page_ = 1;
    fetchPage();
}

// The count must be above zero because pages() divides by it. Page numbers mean other rows after a
// change, so the list starts again at page 1.
void CustomersIndex::setRowsPerPage(int rows) {
    rowsPerPage_ = rows;
    rowsChoice_->setCurrentIndex(std::max(0, rowsChoice_->findData(rows)));
    page_ = 1;
    fetchPage();
}

// Rounds up and gives at least 1: 51 customers at 25 per page make (51 + 24) / 25 = 3 pages, and
// an empty list still reads "Page 1 of 1".
int CustomersIndex::pages() const {
    return static_cast<int>(std::max<qint64>(1, (total_ + rowsPerPage_ - 1) / rowsPerPage_));
}

// Ignored during a load, since total_ and so the last page are still those of the previous answer.
// Quick repeated clicks cannot run past the end this way.
void CustomersIndex::nextPage() {
    if (loading_ || page_ >= pages()) return;
    ++page_;
    fetchPage();
}

void CustomersIndex::previousPage() {
    if (loading_ || page_ <= 1) return;
    --page_;
    fetchPage();
}

bool CustomersIndex::hasFilters() const { return !searchTerm_.isEmpty() || type_ || balance_; }

void CustomersIndex::clickClearFilters() {
    resetFilters();
    fetchPage();
}

// ---------------------------------------------------------------------------
// Dialogs

QDialog* CustomersIndex::editCustomer(int row) {
    // A row outside the loaded page gives null and opens no dialog.
    if (row < 0 || row >= rows_.size()) return nullptr;
    QPointer<CustomersIndex> self(this);
    // A copy, so that the parent chosen for this dialog does not change the screen's own context.
    CustomersContext context = context_;
    context.dialogParent = customersDialogParent(context_, this);
    // The first callback follows a saved change and reloads the same page; the second follows a
    // removal and may have to step back a page.
    return showEditCustomerDialog(
        context, rows_[row], [self](const POSCustomer&) {
            if (self) self->fetchPage();
        },
        [self] {
            // With one row left on page 3, its removal leaves that page empty, so page 2 is loaded
            // directly. On page 1 the number stays and the empty text appears.
            if (!self) return;
            // The only customer of a later page went: the page before it.
            if (self->rows_.size() == 1 && self->page_ > 1) --self->page_;
            self->fetchPage();
        });
}

// Completes when the details dialog has closed, or at once for a row outside the loaded page. The
// list is not reloaded here.
QCoro::Task<void> CustomersIndex::openDetails(int row) {
    if (row < 0 || row >= rows_.size()) co_return;
    CustomersContext context = context_;
    QWidget* parent = customersDialogParent(context_, this);
    context.dialogParent = parent;
    // The task is a named local before it is awaited, for the compiler reason given in
    // importCustomers.
    QCoro::Task<void> dialog = showCustomerDetailsDialog(parent, context, rows_[row]);
    co_await std::move(dialog);
}

QCoro::Task<void> CustomersIndex::addCustomer() {
    QPointer<CustomersIndex> self(this);
    CustomersContext context = context_;
    context.dialogParent = customersDialogParent(context_, this);
    // The dialog may report after the screen has gone, so the callback tests the QPointer and does
    // not capture this.
    std::function<void(POSCustomer)> onAdded = [self](const POSCustomer& saved) {
        if (self) self->onCustomerAdded(saved);
    };
    QCoro::Task<void> dialog = showAddCustomerDialog(context, std::move(onAdded));
    co_await std::move(dialog);
}

// The filters are cleared because they could hide the new customer, whose data need not match
// them.
void CustomersIndex::onCustomerAdded(const POSCustomer&) {
    if (closed_) return;
    resetFilters();
    fetchPage();
}

QCoro::Task<void> CustomersIndex::importCustomers() {
    QPointer<CustomersIndex> self(this);
    CustomersContext context = context_;
    QWidget* parent = customersDialogParent(context_, this);
    context.dialogParent = parent;
    // The callback awaits the reload, so its task completes after the new list has been loaded.
    // Nothing reads self after that await: a lambda's captures live in the function object and not
    // in the coroutine frame.
    std::function<QCoro::Task<void>()> onImported = [self]() -> QCoro::Task<void> {
        if (!self) co_return;
        self->resetFilters();
        co_await self->fetchPage();
    };
    // Arguments are built outside the awaited expression: GCC 12 may destroy temporaries of a
    // co_await expression twice.
    QCoro::Task<void> dialog = showImportCustomersDialog(parent, context, std::move(onImported));
    co_await std::move(dialog);
}

// ---------------------------------------------------------------------------
// Showing

void CustomersIndex::rebuildRows() {
    // Hiding takes the old rows off the screen at once, while their deletion waits for the event
    // loop.
    for (QWidget* w : rowWidgets_) {
        w->hide();
        w->deleteLater();  // a row may be the one whose press led here
    }
    // Emptied now so that rowWidget and rowTexts find the new rows alone. Deleting the layout
    // items below does not delete the widgets they held.
    rowWidgets_.clear();
    while (QLayoutItem* item = rowsLayout_->takeAt(0)) delete item;
    for (int i = 0; i < rows_.size(); ++i) {
        QWidget* row = customerRow(i);
        rowWidgets_ << row;
        rowsLayout_->addWidget(row);
    }
    // Takes up the spare height, so a few rows stay at the top at their own height. The loop above
    // removes it again at the next rebuild.
    rowsLayout_->addStretch(1);
}

// Derives what is shown from the state and changes none of it. The order of the tests matters: a
// running load hides an earlier error or old rows, and an error comes before the empty text, as a
// failed load also leaves rows_ empty.
void CustomersIndex::refresh() {
    if (loading_) body_->setCurrentIndex(Loading);
    else if (error_) body_->setCurrentIndex(Failed);
    else if (rows_.isEmpty()) body_->setCurrentIndex(Empty);
    else body_->setCurrentIndex(Rows);
    errorText_->setText(error_.value_or(QString()));
    emptyText_->setText(hasFilters() ? QStringLiteral("No customers match these filters") : QStringLiteral("No customers yet"));
    clearFilters_->setVisible(hasFilters());
    showing_->setText(showingText());
    pageLabel_->setText(pageText());
    previous_->setEnabled(!loading_ && page_ > 1);
    next_->setEnabled(!loading_ && page_ < pages());
}

// On page 3 with 25 rows per page and 51 customers, first is 25 * 2 + 1 = 51 and last is the
// smaller of 75 and 51, so it reads 51–51 of 51. With no customers both ends are 0.
QString CustomersIndex::showingText() const {
    const qint64 first = total_ > 0 ? static_cast<qint64>(rowsPerPage_) * (page_ - 1) + 1 : 0;
    const qint64 last = std::min<qint64>(static_cast<qint64>(rowsPerPage_) * page_, total_);
    return QStringLiteral("Showing %1\u2013%2 of %3 customers").arg(first).arg(last).arg(total_);
}

QString CustomersIndex::pageText() const { return QStringLiteral("Page %1 of %2").arg(page_).arg(pages()); }

// Names the state the table is in, and for an error or an empty list returns the very text on
// display.
QString CustomersIndex::bodyText() const {
    switch (body_->currentIndex()) {
        case Loading: return QStringLiteral("loading");
        case Failed: return errorText_->text();
        case Empty: return emptyText_->text();
        default: return QStringLiteral("rows");
    }
}

// isHidden reports the flag set through setVisible, so the answer does not depend on whether the
// window itself is on screen.
bool CustomersIndex::clearFiltersShown() const { return body_->currentIndex() == Empty && !clearFilters_->isHidden(); }

QWidget* CustomersIndex::rowWidget(int row) const { return row >= 0 && row < rowWidgets_.size() ? rowWidgets_[row] : nullptr; }

// Returns seven entries for a row: badge letter, name, customer ID, phone, email, type and
// balance; the list is empty when there is no such row. Names changed in customerRow have to
// change here too, as the cells found are used directly.
QStringList CustomersIndex::rowTexts(int row) const {
    QWidget* w = rowWidget(row);
    if (!w) return {};
    QStringList out;
    out << w->findChild<customers_ui::CustomerBadge*>(QStringLiteral("cellBadge"))->letter();
    for (const char* name : {"cellName", "cellCode", "cellPhone", "cellEmail", "cellType"})
        out << w->findChild<customers_ui::ElidedLabel*>(QString::fromLatin1(name))->fullText();
    // Joins whichever balance parts exist: the dash alone for zero, the amount alone when
    // positive, and "Credit owed" with the amount on a second line when negative.
    QStringList balance;
    if (auto* line = w->findChild<QLabel*>(QStringLiteral("balanceLine"))) balance << line->text();
    if (auto* money = w->findChild<Currency*>(QStringLiteral("balanceAmount"))) balance << money->amountText();
    out << balance.join(QLatin1Char('\n'));
    return out;
}

}  // namespace kelvora::app
