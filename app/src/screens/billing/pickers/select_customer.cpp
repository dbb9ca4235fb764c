/*
 * Offers the cached customers in a searchable list and reports the one picked or newly added.
 * fetchCustomers loads all_, applyFilter derives filtered_ and the list rows from it and the
 * search text, and showState selects the spinner, error or list page from loading_ and error_.
 * pick maps a row back through filtered_, so the rows and that list must be rebuilt together. The
 * selectCustomer function wraps the picker in a sheet and connects the optional add-customer form
 * to the same callback.
 */
#include "screens/billing/pickers/select_customer.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "components/common/modal_sheet.h"
#include "components/common/spinner.h"
#include "core/storage/app_cache_service.h"
#include "core/errors/user_facing_error.h"
#include "screens/billing/pickers/add_customer_dialog.h"
#include "services/pos_customers.h"
#include "theme/text_styles.h"
#include "theme/theme.h"

namespace kelvora::app {

QList<POSCustomer> SelectCustomer::filter(const QList<POSCustomer>& all, const QString& query) {
    // Query and fields are lowercased, so case does not matter, and outer spaces of the query are
    // dropped. " 55 " finds a customer whose phone is "0155", as a match may sit in the middle of
    // a field.
    const QString q = query.trimmed().toLower();
    // A blank query keeps the whole list in its order.
    if (q.isEmpty()) return all;
    QList<POSCustomer> out;
    for (const POSCustomer& c : all) {
        if (c.fullName.toLower().contains(q) || c.customerId.toLower().contains(q) || c.phone.toLower().contains(q) ||
            c.email.toLower().contains(q)) {
            out << c;
        }
    }
    return out;
}

SelectCustomer::SelectCustomer(AppCacheService& cache, std::function<void(POSCustomer)> onSelect,
                               std::optional<QString> selectedId, AddCustomer addCustomer, QWidget* parent)
    : QWidget(parent), cache_(cache), onSelect_(std::move(onSelect)), selectedId_(std::move(selectedId)),
      addCustomer_(std::move(addCustomer)) {
    setObjectName(QStringLiteral("selectCustomer"));
    setFixedWidth(400);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 18, 20, 18);
    column->setSpacing(12);
    auto* head = new QHBoxLayout;
    head->addWidget(title(QStringLiteral("Select Customer"), theme::kInk, 700, 22));
    head->addStretch(1);
    auto* add = new QPushButton(QStringLiteral("+ Add"));
    add->setObjectName(QStringLiteral("addCustomer"));
    add->setCursor(Qt::PointingHandCursor);
    add->setStyleSheet(QStringLiteral("QPushButton { color: #0D6646; border: 1px solid #0D6646; border-radius: 8px;"
                                      " padding: 6px 12px; font-weight: 700; background: white; }"));
    connect(add, &QPushButton::clicked, this, [this] {
        if (!addCustomer_) return;
        // The add form reports back later, when the picker may be gone, so the callback holds a
        // guarded pointer.
        QPointer<SelectCustomer> self(this);
        addCustomer_([self](POSCustomer created) {
            // A new customer counts as picked at once; it goes straight to onSelect_ and is not
            // added to all_.
            if (self && self->onSelect_) self->onSelect_(created);
        });
    });
    add_ = add;
    head->addWidget(add);
    column->addLayout(head);
    search_ = new QLineEdit;
    search_->setObjectName(QStringLiteral("customerSearch"));
    search_->setPlaceholderText(QStringLiteral("Search Customer"));
    search_->setMinimumHeight(40);
    connect(search_, &QLineEdit::textChanged, this, [this] { applyFilter(); });
    column->addWidget(search_);

    auto* bodyHolder = new QWidget;
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The body takes half of the usable screen height, for example 520 of 1040, and 400 when there
    // is no screen. A fixed height keeps the sheet from jumping as the pages change.
    bodyHolder->setFixedHeight(screen ? screen->availableGeometry().height() / 2 : 400);
    // showState relies on the order of insertion: spinner 0, error 1, list 2.
    body_ = new QStackedLayout(bodyHolder);
    auto* spinnerPage = new QWidget;
    auto* spinnerLayout = new QVBoxLayout(spinnerPage);
    spinnerLayout->addWidget(new Spinner(28, 3), 0, Qt::AlignCenter);
    body_->addWidget(spinnerPage);
    auto* errorPage = new QWidget;
    auto* errorLayout = new QVBoxLayout(errorPage);
    errorLabel_ = new QLabel;
    // The message may come from an exception, so markup in it is shown as plain characters.
    errorLabel_->setTextFormat(Qt::PlainText);
    errorLabel_->setWordWrap(true);
    errorLabel_->setAlignment(Qt::AlignCenter);
    errorLabel_->setStyleSheet(QStringLiteral("color: #C62828; font-size: 14px;"));
    errorLayout->addStretch(1);
    errorLayout->addWidget(errorLabel_);
    auto* retry = new QPushButton(QStringLiteral("Try again"));
    retry->setObjectName(QStringLiteral("retry"));
    retry->setStyleSheet(add->styleSheet());
    connect(retry, &QPushButton::clicked, this, [this] { fetchCustomers(); });
    retry_ = retry;
    errorLayout->addWidget(retry, 0, Qt::AlignCenter);
    errorLayout->addStretch(1);
    body_->addWidget(errorPage);
    list_ = new QListWidget;
    list_->setObjectName(QStringLiteral("customerList"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSpacing(2);
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { pick(list_->row(item)); });
    body_->addWidget(list_);
    column->addWidget(bodyHolder);
    // The zero timer delays the focus until the event loop runs again, after the constructor has
    // returned. With search_ as context, the call is dropped if the field is destroyed first.
    QTimer::singleShot(0, search_, [this] { search_->setFocus(); });
    // The coroutine runs immediately up to its first wait and calls showState, so the pages must
    // already exist.
    fetchCustomers();
}

QCoro::Task<void> SelectCustomer::fetchCustomers() {
    QPointer<SelectCustomer> self(this);
    loading_ = true;
    // Clearing the old error lets a retry that succeeds reach the list page.
    error_.clear();
    showState();
    QList<POSCustomer> customers;
    QString failure;
    try {
        customers = co_await cache_.getCustomers();
    } catch (const CustomerApiException& e) {
        // This exception's own message is shown; other exceptions get the fixed text below.
        failure = e.message();
    } catch (const std::exception&) {
        failure = QStringLiteral("Unable to load customers. Try again.");
    }
    // The picker may have been closed during the wait, so nothing of it is used before this test.
    if (!self) co_return;
    if (failure.isEmpty()) {
        // Only a successful load replaces all_; after a failure the previous customers are kept
        // behind the error page.
        all_ = customers;
    } else {
        error_ = failure;
    }
    loading_ = false;
    // Filtering here applies text typed while the customers were loading, and it ends in
    // showState, which leaves the spinner.
    applyFilter();
}

void SelectCustomer::applyFilter() {
    filtered_ = filter(all_, search_->text());
    list_->clear();
    for (const POSCustomer& c : filtered_) {
        // Both ids must be present to match, so a customer without an id is never marked as
        // selected.
        const bool chosen = selectedId_ && c.id && *c.id == *selectedId_;
        const QString line = (chosen ? QStringLiteral("\u2714  ") : QStringLiteral("\u263A  ")) + c.fullName +
                             (c.phone.isEmpty() ? QString() : QStringLiteral("\n      ") + c.phone);
        auto* item = new QListWidgetItem(line, list_);
        item->setSizeHint(QSize(0, 52));
        if (chosen) {
            item->setBackground(theme::withOpacity(theme::kBrand, 0.12));
            item->setForeground(theme::kBrand);
        }
    }
    showState();
}

void SelectCustomer::showState() {
    if (loading_) {
        body_->setCurrentIndex(0);
    } else if (!error_.isEmpty()) {
        errorLabel_->setText(error_);
        body_->setCurrentIndex(1);
    } else {
        body_->setCurrentIndex(2);
    }
}

void SelectCustomer::pick(int row) {
    // The row counts within the filtered list, not within all_. With "ann" typed and two matches,
    // row 1 is the second match.
    if (row < 0 || row >= filtered_.size() || !onSelect_) return;
    onSelect_(filtered_[row]);
}

ModalSheet* selectCustomer(QWidget* from, AppCacheService& cache, PosCustomers* customers,
                           std::function<void(POSCustomer, ModalSheet*)> onPick, std::optional<QString> selectedId) {
    // The callbacks are built before the sheet exists, so they share this holder, which is filled
    // once the sheet is shown. The QPointer inside turns null when the sheet is destroyed.
    auto sheetRef = std::make_shared<QPointer<ModalSheet>>();
    QPointer<QWidget> origin(from);
    SelectCustomer::AddCustomer add;
    // Without a customer service add stays empty, and pressing the add button has no effect. A
    // given service must outlive the picker, since its raw pointer is kept.
    if (customers) {
        add = [customers, sheetRef](std::function<void(POSCustomer)> done) {
            // The sheet is read at the time of the press, so the form opens over the picker's own
            // sheet.
            showAddCustomerDialog(sheetRef->data(), *customers, std::move(done));
        };
    }
    auto* picker = new SelectCustomer(
        cache,
        [onPick, sheetRef](POSCustomer c) {
            // The sheet is handed to the caller, which decides whether to close it; it is null if
            // the sheet no longer exists.
            if (onPick) onPick(std::move(c), sheetRef->data());
        },
        std::move(selectedId), std::move(add));
    ModalSheet* sheet = showModalSheet(picker, from, {});
    // Without a sheet the picker has no owner and is deleted here; the fetch already started then
    // stops at its guard.
    if (!sheet) {
        delete picker;
        return nullptr;
    }
    *sheetRef = sheet;
    return sheet;
}

}  // namespace kelvora::app
