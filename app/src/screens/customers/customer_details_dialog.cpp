/*
 * Shows one customer in a modal dialog with a Details tab, filled once at construction, and an
 * Orders tab, loaded when first opened. Period, paging, retry and the return from an opened order
 * all lead to fetchOrders(), which updates loading_, error_, orders_ and total_; refreshOrders()
 * then redraws the whole tab from those fields. Each fetch takes a new number from requests_, and
 * a reply whose number is no longer the latest is dropped. Closing raises the counter too, so late
 * replies change nothing.
 */
#include "screens/customers/customer_details_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "components/common/spinner.h"
#include "components/widgets/currency.h"
#include "screens/customers/customer_view_parts.h"
#include "theme/theme.h"

namespace kelvora::app {
namespace {

using customers_ui::Glyph;

// The values double as page indexes of body_, so buildOrdersTab() must insert the pages in this
// order.
enum Body { Loading, Failed, Empty, List };

// One order of the list: a press anywhere on it opens the order.
class OrderRow : public QFrame {
public:
    OrderRow(std::function<void()> open, QWidget* parent) : QFrame(parent), open_(std::move(open)) {
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("customerOrderRow"));
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The release must fall inside the row, so dragging off before letting go opens nothing.
        // open_ is called unchecked and must not be empty.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) open_();
    }

private:
    std::function<void()> open_;
};

// The locale is fixed, so month names and AM/PM stay English whatever the system language is.
QString orderTime(const QDateTime& t) {
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(t, QStringLiteral("dd MMM yyyy, h:mm AP"));
}

}  // namespace

// api_ reads the member context_ because the parameter has been moved from by then. This relies on
// context_ being declared before api_ in the class, as members are initialised in declaration
// order.
CustomerDetailsDialog::CustomerDetailsDialog(CustomersContext context, POSCustomer customer, QWidget* parent)
    : QDialog(parent), context_(std::move(context)), customer_(std::move(customer)), api_(context_.server) {
    setWindowTitle(customer_.fullName.trimmed().isEmpty() ? QStringLiteral("Customer") : customer_.fullName);
    setObjectName(QStringLiteral("customerDetailsDialog"));
    setModal(true);
    // Leaves 32 pixels of the parent window free in each direction, up to the maximum size: a
    // 600x500 window gives 568x468, while 1024x768 gives the full 720x620.
    const QSize room = parent ? parent->window()->size() - QSize(32, 32) : QSize(720, 620);
    resize(std::min(720, room.width()), std::min(620, room.height()));
    setMaximumSize(720, 620);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 12, 12);
    auto* head = new QHBoxLayout;
    head->addWidget(new customers_ui::CustomerBadge(customer_.fullName, 40, this));
    auto* name = new customers_ui::ElidedLabel(customer_.fullName, this);
    name->setFont(theme::appFont(18, QFont::Bold));
    head->addSpacing(8);
    head->addWidget(name, 1);
    auto* close = customers_ui::iconButton(Glyph::Close, QStringLiteral("Close customer details"), this);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    head->addWidget(close);
    column->addLayout(head);

    tabs_ = new QTabWidget(this);
    tabs_->addTab(buildDetailsTab(), QStringLiteral("Details"));
    tabs_->addTab(buildOrdersTab(), QStringLiteral("Orders"));
    column->addWidget(tabs_, 1);
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        // Index 1 is the Orders tab, following the addTab() order above. The flag limits this
        // automatic load to the first visit; coming back to the tab keeps what was loaded.
        if (index != 1 || ordersRequested_) return;
        ordersRequested_ = true;
        fetchOrders();
    });
    refreshOrders();
}

// A dialog destroyed along with its parent need not pass through done(), so the counter is raised
// here as well. Coroutines that resume later find their QPointer null.
CustomerDetailsDialog::~CustomerDetailsDialog() { ++requests_; }

// accept() and reject() both end up in done(), which makes this the common point for closing. The
// state is set before the base call, so handlers of its finished signal already see the dialog as
// closed, and closed_ also stops new fetches.
void CustomerDetailsDialog::done(int result) {
    closed_ = true;
    ++requests_;  // a reply still under way is dropped
    QDialog::done(result);
}

QWidget* CustomerDetailsDialog::buildDetailsTab() {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(8, 16, 8, 16);

    auto* card = new QFrame(page);
    card->setObjectName(QStringLiteral("balanceCard"));
    card->setStyleSheet(QStringLiteral("#balanceCard { background: rgba(13,102,70,0.08); border-radius: 12px; }"));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 14, 16, 14);
    const bool owes = customer_.creditBalance < 0;
    auto* caption = new QLabel(owes ? QStringLiteral("Credit owed") : QStringLiteral("Wallet balance"), card);
    caption->setObjectName(QStringLiteral("balanceCaption"));
    caption->setFont(theme::appFont(13, QFont::DemiBold));
    cardColumn->addWidget(caption);
    auto* amount = new Currency(context_.configs, card);
    amount->setObjectName(QStringLiteral("balanceAmount"));
    amount->setFontSize(22);
    amount->setSignSize(20);
    // Rounds to whole units and drops the sign, which the caption and colour express: -1249.6
    // shows as 1250 under "Credit owed".
    amount->setAmount(static_cast<qint64>(std::llround(std::fabs(customer_.creditBalance))));
    if (owes) amount->setColor(theme::kErrorBorder);
    cardColumn->addWidget(amount, 0, Qt::AlignLeft);
    column->addWidget(card);
    column->addSpacing(12);

    const QList<std::pair<QString, QString>> rows{
        {QStringLiteral("Type"), customers_ui::typeLabel(customer_)},
        {QStringLiteral("Customer ID"), customer_.customerId},
        {QStringLiteral("Phone"), customer_.phone},
        {QStringLiteral("Email"), customer_.email},
        {QStringLiteral("Address"), customer_.billingAddress},
        {QStringLiteral("Tax number"), customer_.taxNumber}};
    for (const auto& [label, value] : rows) {
        auto* row = new QHBoxLayout;
        auto* title = new QLabel(label, page);
        title->setFixedWidth(110);
        title->setStyleSheet(QStringLiteral("color: #616161;"));
        auto* text = new QLabel(customers_ui::orDash(value), page);
        // The object name is built from the visible caption, as in "detail_Phone", so rewording a
        // caption also changes the name by which the label is found.
        text->setObjectName(QStringLiteral("detail_") + label);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        text->setWordWrap(true);
        row->addWidget(title, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        column->addLayout(row);
        column->addSpacing(6);
    }
    column->addStretch(1);
    // Handed over last because a scroll area expects its widget to have its layout already; it
    // also takes ownership of the page.
    scroll->setWidget(page);
    return scroll;
}

QWidget* CustomerDetailsDialog::buildOrdersTab() {
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(8, 12, 8, 4);
    auto* heading = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Order history"), page);
    title->setFont(theme::appFont(15, QFont::Bold));
    heading->addWidget(title);
    heading->addStretch(1);
    periodChoice_ = new QComboBox(page);
    periodChoice_->setAccessibleName(QStringLiteral("Period"));
    periodChoice_->setToolTip(QStringLiteral("Period"));
    periodChoice_->setFixedWidth(154);
    // Each item carries its enum value as data, which the handler below reads back. choosePeriod()
    // instead uses the value as an index, so values() must list the periods in enum order starting
    // from 0.
    for (CustomerOrderPeriod p : CustomerOrderPeriodDetails::values())
        periodChoice_->addItem(CustomerOrderPeriodDetails::label(p), static_cast<int>(p));
    // activated fires for a user's choice only, so the setCurrentIndex() in choosePeriod() does
    // not come back here.
    connect(periodChoice_, &QComboBox::activated, this,
            [this](int index) { choosePeriod(static_cast<CustomerOrderPeriod>(periodChoice_->itemData(index).toInt())); });
    heading->addWidget(periodChoice_);
    column->addLayout(heading);

    body_ = new QStackedWidget(page);
    auto* loading = new QWidget;
    auto* loadingLayout = new QVBoxLayout(loading);
    loadingLayout->addWidget(new Spinner(28, 3), 0, Qt::AlignCenter);
    body_->insertWidget(Loading, loading);

    auto* failed = new QWidget;
    auto* failedLayout = new QVBoxLayout(failed);
    failedLayout->addStretch(1);
    errorText_ = new QLabel(failed);
    errorText_->setWordWrap(true);
    errorText_->setAlignment(Qt::AlignCenter);
    errorText_->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    failedLayout->addWidget(errorText_);
    auto* retry = new QPushButton(QStringLiteral("Try again"), failed);
    // A retry asks for the same period and page, since a failure leaves both unchanged.
    connect(retry, &QPushButton::clicked, this, [this] { fetchOrders(); });
    failedLayout->addWidget(retry, 0, Qt::AlignCenter);
    failedLayout->addStretch(1);
    body_->insertWidget(Failed, failed);

    auto* empty = new QLabel(QStringLiteral("No orders for this period"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setStyleSheet(QStringLiteral("color: #616161;"));
    body_->insertWidget(Empty, empty);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    listHost_ = new QWidget;
    list_ = new QVBoxLayout(listHost_);
    list_->setContentsMargins(0, 0, 0, 0);
    list_->setSpacing(0);
    scroll->setWidget(listHost_);
    body_->insertWidget(List, scroll);
    column->addWidget(body_, 1);

    auto* footer = new QHBoxLayout;
    totalText_ = new QLabel(page);
    footer->addWidget(totalText_);
    footer->addStretch(1);
    previous_ = customers_ui::iconButton(Glyph::ChevronLeft, QStringLiteral("Previous orders page"), page);
    next_ = customers_ui::iconButton(Glyph::ChevronRight, QStringLiteral("Next orders page"), page);
    pageText_ = new QLabel(page);
    connect(previous_, &QToolButton::clicked, this, &CustomerDetailsDialog::previousPage);
    connect(next_, &QToolButton::clicked, this, &CustomerDetailsDialog::nextPage);
    footer->addWidget(previous_);
    footer->addWidget(pageText_);
    footer->addWidget(next_);
    column->addLayout(footer);
    return page;
}

// Rounds up, with at least one page even for no orders. If a page held 10, then 21 orders would
// give (21 + 9) / 10 = 3.
int CustomerDetailsDialog::pages() const { return std::max<qint64>(1, (total_ + kOrdersPageSize - 1) / kOrdersPageSize); }

// The page goes back to 1 because the old number may not exist in the new period. There is no
// loading_ check: a new choice may overtake a running fetch, whose reply is then dropped.
void CustomerDetailsDialog::choosePeriod(CustomerOrderPeriod period) {
    if (period == period_) return;
    period_ = period;
    periodChoice_->setCurrentIndex(static_cast<int>(period));
    page_ = 1;
    fetchOrders();
}

void CustomerDetailsDialog::nextPage() {
    // page_ moves before the reply arrives, so without the loading_ check quick clicks would run
    // through pages that were never shown.
    if (loading_ || page_ >= pages()) return;
    ++page_;
    fetchOrders();
}

void CustomerDetailsDialog::previousPage() {
    if (loading_ || page_ <= 1) return;
    --page_;
    fetchOrders();
}

// Runs without pause up to the co_await, so the loading page is up before the caller gets control
// back. Callers drop the returned task; a QCoro task starts at once and runs on without an owner.
QCoro::Task<void> CustomerDetailsDialog::fetchOrders() {
    if (closed_) co_return;
    // Without an id there is nothing to ask for, so the error is shown and no request number is
    // used.
    if (!customer_.id || customer_.id->isEmpty()) {
        error_ = QStringLiteral("Customer ID is unavailable.");
        refreshOrders();
        co_return;
    }
    QPointer<CustomerDetailsDialog> self(this);
    // If request 4 is waiting when the period changes, the new fetch becomes 5. The reply to 4
    // then no longer matches and leaves loading_ alone, as it now belongs to 5.
    const int request = ++requests_;
    const auto [from, to] = CustomerOrderPeriodDetails::bounds(period_, context_.clock());
    loading_ = true;
    error_.reset();
    refreshOrders();
    // self must be tested first, because the other two checks read members of a dialog that may be
    // gone after the wait.
    auto current = [&] { return self && !self->closed_ && self->requests_ == request; };
    try {
        // This request hides the number of the same name; current() still compares the number, as
        // it was written before this scope.
        QCoro::Task<CustomerOrdersPage> request = api_.loadPage(*customer_.id, page_, kOrdersPageSize, from, to);
        const CustomerOrdersPage result = co_await std::move(request);
        if (!current()) co_return;
        // The page asked for has run out while orders remain, for instance when page 3 emptied and
        // only two are left. It steps back one page and fetches again, until rows come or page 1
        // is reached; loading_ stays true throughout.
        if (result.items.isEmpty() && result.total > 0 && page_ > 1) {
            --page_;
            fetchOrders();
            co_return;
        }
        orders_ = result.items;
        total_ = result.total;
    } catch (const std::exception& e) {
        // An outdated request may fail as well, and its error must not replace the state of the
        // newer one.
        if (!current()) co_return;
        // Only errors marked as user-facing show their own text; others get a general message. The
        // rows and total of the last success are kept.
        const auto* own = dynamic_cast<const UserFacingError*>(&e);
        error_ = own ? own->message() : QStringLiteral("Unable to load orders.");
    }
    loading_ = false;
    refreshOrders();
}

QCoro::Task<void> CustomerDetailsDialog::openOrder(int index) {
    if (index < 0 || index >= orders_.size() || !context_.openOrder) co_return;
    QPointer<CustomerDetailsDialog> self(this);
    // Copied before the wait, because a fetch that ends meanwhile replaces orders_ and would
    // invalidate a reference into it.
    const OrderModel order = orders_[index].asOrder(customer_.id.value_or(QString()));
    co_await context_.openOrder(this, order);
    if (!self || self->closed_) co_return;
    fetchOrders();  // the order may have changed meanwhile
}

void CustomerDetailsDialog::refreshOrders() {
    // The order of the tests matters: loading hides an earlier result, and an error wins over rows
    // kept from the last success.
    if (loading_) body_->setCurrentIndex(Loading);
    else if (error_) body_->setCurrentIndex(Failed);
    else if (orders_.isEmpty()) body_->setCurrentIndex(Empty);
    else body_->setCurrentIndex(List);
    errorText_->setText(error_.value_or(QString()));

    // takeAt() hands the item to the caller, and deleting the item does not delete its widget, so
    // the two are disposed of separately. Hiding takes the old row off the screen before its
    // deferred deletion.
    while (QLayoutItem* item = list_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();  // a row may be the one whose press led here
        }
        delete item;
    }
    for (int i = 0; i < orders_.size(); ++i) {
        const CustomerOrderSummary& o = orders_[i];
        // The row keeps an index, not the order itself. That holds because fetchOrders() rebuilds
        // the rows right after replacing orders_, and openOrder() checks the range again.
        auto* row = new OrderRow([this, i] { openOrder(i); }, listHost_);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 10, 8, 10);
        auto* texts = new QVBoxLayout;
        auto* title = new QLabel(QStringLiteral("Order #%1").arg(o.orderNumber), row);
        title->setObjectName(QStringLiteral("orderTitle"));
        title->setFont(theme::appFont(14, QFont::DemiBold));
        auto* subtitle = new QLabel(orderTime(o.createdAt) + QStringLiteral(" \u00B7 ") + o.status, row);
        subtitle->setObjectName(QStringLiteral("orderSubtitle"));
        subtitle->setStyleSheet(QStringLiteral("color: #616161;"));
        texts->addWidget(title);
        texts->addWidget(subtitle);
        layout->addLayout(texts, 1);
        auto* amount = new Currency(context_.configs, row);
        amount->setFontSize(12);
        amount->setSignSize(10);
        amount->setAmount(o.grandTotal);
        layout->addWidget(amount);
        list_->addWidget(row);
        // Lines go between rows only, so three orders get two.
        if (i + 1 < orders_.size()) {
            auto* line = new QFrame(listHost_);
            line->setFrameShape(QFrame::HLine);
            line->setStyleSheet(QStringLiteral("color: #EEEEEE;"));
            list_->addWidget(line);
        }
    }
    // Takes up the spare height so that few rows stay at the top. It is removed with the rows on
    // the next redraw.
    list_->addStretch(1);

    totalText_->setText(QStringLiteral("%1 orders").arg(total_));
    pageText_->setText(pageText());
    previous_->setEnabled(!loading_ && page_ > 1);
    next_->setEnabled(!loading_ && page_ < pages());
}

QString CustomerDetailsDialog::pageText() const { return QStringLiteral("%1 / %2").arg(page_).arg(pages()); }

// Reports the page that is on display rather than the fields behind it, so it reflects the last
// refreshOrders().
QString CustomerDetailsDialog::ordersBodyText() const {
    switch (body_->currentIndex()) {
        case Loading: return QStringLiteral("loading");
        case Failed: return errorText_->text();
        case Empty: return QStringLiteral("No orders for this period");
        default: return QStringLiteral("list");
    }
}

namespace {

// The texts of the labels of that name in the rows the list holds now.
QStringList rowTexts(QVBoxLayout* list, const QString& name) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) {
        // The closing stretch has no widget, and separator lines contain no label, so both are
        // passed over. Old rows awaiting deletion have already left the layout and are not
        // counted.
        if (QWidget* row = list->itemAt(i)->widget()) {
            if (auto* label = row->findChild<QLabel*>(name)) out << label->text();
        }
    }
    return out;
}

}  // namespace

QStringList CustomerDetailsDialog::orderTitles() const { return rowTexts(list_, QStringLiteral("orderTitle")); }

QStringList CustomerDetailsDialog::orderSubtitles() const { return rowTexts(list_, QStringLiteral("orderSubtitle")); }

QCoro::Task<void> showCustomerDetailsDialog(QWidget* parent, CustomersContext context, POSCustomer customer) {
    // A QPointer, because the dialog may be destroyed with its parent during the wait; it is then
    // null and the deletion below is skipped. open() returns at once, so the wait for closing is a
    // separate step.
    QPointer<CustomerDetailsDialog> dialog = new CustomerDetailsDialog(std::move(context), std::move(customer), parent);
    dialog->open();
    co_await customers_ui::waitForClose(dialog);
    if (dialog) dialog->deleteLater();
}

}  // namespace kelvora::app
