/*
 * Shows a product's stock ledger page by page and runs the dialog that asks for a corrected count.
 * In the tab, setProduct clears the old state and starts loadMore, which awaits a page, appends it
 * to the held movements and calls refresh to redraw everything from the member fields. A
 * generation number ties each load to the product it was started for, so a late answer cannot land
 * in another product's ledger. The dialog keeps Save in step with what is typed, stores its result
 * before closing, and showStockAdjustDialog hands that result to an awaiting caller without saving
 * it anywhere.
 */
#include "screens/products/stock_history.h"

#include <QComboBox>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "components/common/spinner.h"
#include "services/pos_products.h"

namespace kelvora::app {

// Turns a movement into display texts, with no widgets involved. The time is converted to the
// machine's zone, but month names and AM/PM stay English whatever the system language is.
StockMovementRow StockMovementRow::of(const StockMovement& m) {
    StockMovementRow row;
    // A negative number brings its own minus, so a sign is added only from 1 up: 5 gives "+5", 0
    // gives "0" and -3 gives "-3".
    row.quantity = m.quantity >= 1 ? QStringLiteral("+") + QString::number(m.quantity) : QString::number(m.quantity);
    row.negative = m.quantity < 0;
    row.label = stockMovementLabel(m);
    QStringList parts{QLocale(QLocale::English, QLocale::UnitedStates)
                          .toString(m.createdAt.toLocalTime(), QStringLiteral("dd MMM yyyy, hh:mm AP")),
                      m.staffName && !m.staffName->isEmpty() ? *m.staffName : QStringLiteral("System")};
    if (m.variantName && !m.variantName->isEmpty() && *m.variantName != QStringLiteral("Default")) parts << *m.variantName;
    row.subtitle = parts.join(QStringLiteral(" · "));
    if (m.note && m.reason) row.note = *m.note;
    row.stockAfter = QString::number(m.stockAfter);
    return row;
}

namespace {

// Builds the widget for one row: quantity on the left, texts in the middle, resulting stock on the
// right. The fixed width of the quantity keeps the labels aligned down the list, and the middle
// column's stretch takes the spare room.
QWidget* movementRowWidget(const StockMovementRow& row, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(12, 8, 12, 8);
    auto* qty = new QLabel(row.quantity, w);
    qty->setFixedWidth(64);
    qty->setStyleSheet(row.negative ? QStringLiteral("color: #D32F2F; font-weight: bold; font-size: 15px;")
                                    : QStringLiteral("color: #388E3C; font-weight: bold; font-size: 15px;"));
    qty->setObjectName(QStringLiteral("quantity"));
    h->addWidget(qty);
    auto* mid = new QVBoxLayout;
    auto* label = new QLabel(row.label, w);
    label->setStyleSheet(QStringLiteral("font-weight: 600;"));
    mid->addWidget(label);
    auto* sub = new QLabel(row.subtitle, w);
    sub->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 11px;"));
    mid->addWidget(sub);
    if (row.note) {
        auto* note = new QLabel(*row.note, w);
        note->setStyleSheet(QStringLiteral("color: #424242; font-size: 12px;"));
        note->setWordWrap(true);
        mid->addWidget(note);
    }
    h->addLayout(mid, 1);
    auto* right = new QVBoxLayout;
    auto* after = new QLabel(row.stockAfter, w);
    after->setAlignment(Qt::AlignRight);
    after->setStyleSheet(QStringLiteral("font-weight: 600;"));
    auto* words = new QLabel(QStringLiteral("in stock"), w);
    words->setAlignment(Qt::AlignRight);
    words->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 11px;"));
    right->addWidget(after);
    right->addWidget(words);
    h->addLayout(right);
    return w;
}

}  // namespace

StockHistoryTab::StockHistoryTab(PageLoader loader, const POSProduct& product, QWidget* parent)
    : QWidget(parent), loader_(std::move(loader)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(this);
    auto* emptyBox = new QWidget(stack_);
    auto* el = new QVBoxLayout(emptyBox);
    el->addStretch();
    auto* spinner = new Spinner(28, 3, emptyBox);
    spinner->setObjectName(QStringLiteral("historySpinner"));
    el->addWidget(spinner, 0, Qt::AlignCenter);
    emptyLabel_ = new QLabel(emptyBox);
    emptyLabel_->setAlignment(Qt::AlignCenter);
    emptyLabel_->setWordWrap(true);
    el->addWidget(emptyLabel_);
    emptyRetry_ = new QPushButton(QStringLiteral("Try again"), emptyBox);
    el->addWidget(emptyRetry_, 0, Qt::AlignCenter);
    el->addStretch();
    list_ = new QListWidget(stack_);
    list_->setStyleSheet(QStringLiteral("QListWidget::item { border-bottom: 1px solid #EEEEEE; }"));
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // The order of these two calls matters: refresh selects page 0 for the empty state and page 1
    // for the list.
    stack_->addWidget(emptyBox);
    stack_->addWidget(list_);
    layout->addWidget(stack_);
    // The returned task is dropped, yet the coroutine runs on to its end. A std::exception from
    // the loader ends up in error_, so nobody has to await it.
    connect(emptyRetry_, &QPushButton::clicked, this, [this] { loadMore(); });
    // Must come last, because it draws through the widgets created above and starts the first
    // load.
    setProduct(product);
}

// Wraps a client factory as a page loader. The factory is called for each page, and the client it
// returns is held in the coroutine's frame, so it lives until the awaited request is done.
StockHistoryTab::PageLoader StockHistoryTab::loaderOf(std::function<PosProducts()> client) {
    return [client = std::move(client)](QString id, int limit, int offset) -> QCoro::Task<QList<StockMovement>> {
        PosProducts products = client();
        co_return co_await products.getStockMovements(id, limit, offset);
    };
}

void StockHistoryTab::setProduct(const POSProduct& product) {
    // The same product again keeps its loaded pages. The generation test lets the constructor's
    // first call through, when nothing has been set up yet.
    if (productId_ == product.id && generation_ > 0) return;
    productId_ = product.id;
    // Makes any load still waiting for the previous product stale; it compares this number when it
    // resumes.
    ++generation_;
    movements_.clear();
    hasMore_ = true;
    error_.reset();
    // A load for the previous product may have left this set, and loadMore below would then return
    // at once.
    loading_ = false;
    refresh();
    loadMore();
}

QString StockHistoryTab::footerText() const {
    if (movements_.isEmpty() || (!hasMore_ && !error_) || loading_) return {};
    return error_ ? QStringLiteral("Try again") : QStringLiteral("Load more");
}

QString StockHistoryTab::emptyText() const {
    if (!movements_.isEmpty() || loading_) return {};
    return error_ ? *error_ : QStringLiteral("No stock changes yet");
}

// Fetches the next page, or the same one again after a failure, since a failed load changes
// neither the held movements nor hasMore_. It does nothing while a load is running, after the last
// page, or without a product id.
QCoro::Task<void> StockHistoryTab::loadMore() {
    if (loading_ || !hasMore_ || !productId_ || productId_->isEmpty()) co_return;
    const int generation = generation_;
    loading_ = true;
    error_.reset();
    // Draws the spinner before the wait begins, in the middle or in the footer depending on
    // whether rows are held.
    refresh();
    QPointer<StockHistoryTab> self(this);
    // The copy lives in this coroutine's frame, so the callable outlasts the wait even if the tab
    // is destroyed meanwhile.
    PageLoader loader = loader_;
    const QString id = *productId_;
    // The rows already held give the offset: with 100 loaded, the next request starts at 100.
    const int offset = static_cast<int>(movements_.size());
    QList<StockMovement> page;
    std::optional<QString> failure;
    try {
        page = co_await loader(id, kPageSize, offset);
    } catch (const std::exception& e) {
        QString text = QString::fromUtf8(e.what());
        const qsizetype at = text.indexOf(QStringLiteral("Exception: "));
        // Drops the 11 characters of the prefix and keeps the rest, so "Exception: No connection"
        // is shown as "No connection".
        if (at >= 0) text.remove(at, 11);
        failure = text;
    }
    // Nothing in the tab may be touched before this test, as it may be gone or show another
    // product. A stale load also leaves loading_ alone, because the flag now belongs to the newer
    // load.
    if (!self || generation != generation_) co_return;
    if (failure) {
        error_ = failure;
    } else {
        movements_ << page;
        // A full page suggests there is more. 100 then 37 rows ends the ledger at 137; with
        // exactly 100 in total, one further load returns an empty page and ends it.
        hasMore_ = page.size() == kPageSize;
    }
    loading_ = false;
    refresh();
    emit pageLoaded();
}

// Redraws from the fields alone, so call it after changing any of them. With movements held, the
// whole list is rebuilt, footer included.
void StockHistoryTab::refresh() {
    if (movements_.isEmpty()) {
        stack_->setCurrentIndex(0);
        findChild<Spinner*>(QStringLiteral("historySpinner"))->setVisible(loading_);
        emptyLabel_->setVisible(!loading_);
        emptyLabel_->setText(emptyText());
        emptyLabel_->setStyleSheet(error_ ? QStringLiteral("color: #D32F2F;") : QStringLiteral("color: #9E9E9E;"));
        emptyRetry_->setVisible(!loading_ && error_.has_value());
        return;
    }
    stack_->setCurrentIndex(1);
    list_->clear();
    for (const StockMovement& m : movements_) {
        auto* item = new QListWidgetItem(list_);
        QWidget* row = movementRowWidget(StockMovementRow::of(m), list_);
        // The item does not measure its widget, so the height has to be passed on by hand.
        item->setSizeHint(row->sizeHint());
        list_->setItemWidget(item, row);
    }
    // A running load always has hasMore_ set, so its spinner gets a footer row too.
    if (hasMore_ || error_) {
        auto* item = new QListWidgetItem(list_);
        QWidget* footer;
        if (loading_) {
            footer = new QWidget(list_);
            auto* fl = new QHBoxLayout(footer);
            fl->addWidget(new Spinner(20, 2, footer), 0, Qt::AlignCenter);
        } else {
            auto* button = new QPushButton(footerText(), list_);
            button->setObjectName(QStringLiteral("historyFooter"));
            button->setFlat(true);
            connect(button, &QPushButton::clicked, this, [this] { loadMore(); });
            footer = button;
        }
        item->setSizeHint(QSize(0, 44));
        list_->setItemWidget(item, footer);
    }
}

// --- adjustment dialog -------------------------------------------------------------------------

StockAdjustDialog::StockAdjustDialog(qint64 currentStock, const QString& productName, std::optional<qint64> initialCount,
                                     QWidget* parent)
    : QDialog(parent), current_(currentStock) {
    setObjectName(QStringLiteral("stockAdjustDialog"));
    setWindowTitle(QStringLiteral("Adjust stock"));
    setFixedWidth(420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    auto* title = new QLabel(QStringLiteral("Adjust stock"), this);
    QFont tf = title->font();
    tf.setPixelSize(20);
    tf.setBold(true);
    title->setFont(tf);
    layout->addWidget(title);
    auto* name = new QLabel(productName, this);
    name->setWordWrap(true);
    // Room for two lines of the name plus 2 pixels; a longer name is cut off there.
    name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
    name->setStyleSheet(QStringLiteral("font-weight: 600;"));
    layout->addWidget(name);
    auto* current = new QLabel(QStringLiteral("Current stock: ") + QString::number(currentStock), this);
    current->setStyleSheet(QStringLiteral("color: #757575;"));
    layout->addWidget(current);

    layout->addWidget(new QLabel(QStringLiteral("New stock count"), this));
    auto* countRow = new QHBoxLayout;
    count_ = new QLineEdit(QString::number(initialCount.value_or(currentStock)), this);
    // Only digits can be typed, so no minus sign. The empty text also passes, which leaves
    // typedCount to deal with it.
    count_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), count_));
    count_->setInputMethodHints(Qt::ImhDigitsOnly);
    change_ = new QLabel(this);
    countRow->addWidget(count_, 1);
    countRow->addWidget(change_);
    layout->addLayout(countRow);

    layout->addWidget(new QLabel(QStringLiteral("Reason"), this));
    reason_ = new QComboBox(this);
    reason_->setPlaceholderText(QStringLiteral("Select a reason"));
    for (StockAdjustReason r : StockAdjustReasons::all())
        reason_->addItem(StockAdjustReasons::label(r), StockAdjustReasons::value(r));
    // Starts with no reason chosen, which keeps Save disabled until the user picks one.
    reason_->setCurrentIndex(-1);
    layout->addWidget(reason_);

    layout->addWidget(new QLabel(QStringLiteral("Note"), this));
    note_ = new QLineEdit(this);
    note_->setPlaceholderText(QStringLiteral("Optional"));
    note_->setMaxLength(200);
    layout->addWidget(note_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    save_ = new QPushButton(QStringLiteral("Save"), this);
    // Without these three calls a dialog button could react to Enter as well, beside the count
    // field's own connection to submit.
    save_->setDefault(false);
    save_->setAutoDefault(false);
    cancel_->setAutoDefault(false);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    layout->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_, &QPushButton::clicked, this, &StockAdjustDialog::submit);
    connect(count_, &QLineEdit::returnPressed, this, &StockAdjustDialog::submit);
    connect(count_, &QLineEdit::textChanged, this, &StockAdjustDialog::refresh);
    connect(reason_, &QComboBox::currentIndexChanged, this, &StockAdjustDialog::refresh);
    count_->selectAll();
    count_->setFocus();
    // Sets the first state: with a stock of 10 and an initial count of 12, "+2" shows at once
    // while Save waits for a reason.
    refresh();
}

// Gives none for an empty field or a number too large for 64 bits, so callers treat both as no
// count.
std::optional<qint64> StockAdjustDialog::typedCount() const {
    bool ok = false;
    const qint64 n = count_->text().trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

QString StockAdjustDialog::changeText() const {
    const auto n = typedCount();
    if (!n || *n == current_) return {};
    const qint64 d = *n - current_;
    return d > 0 ? QStringLiteral("+") + QString::number(d) : QString::number(d);
}

void StockAdjustDialog::refresh() {
    const QString change = changeText();
    change_->setText(change);
    change_->setVisible(!change.isEmpty());
    change_->setStyleSheet(change.startsWith(u'+') ? QStringLiteral("color: #388E3C; font-weight: bold;")
                                                   : QStringLiteral("color: #D32F2F; font-weight: bold;"));
    const auto n = typedCount();
    // Save needs a valid count that differs from the current stock, and a reason.
    save_->setEnabled(n && *n != current_ && reason_->currentIndex() >= 0);
}

void StockAdjustDialog::submit() {
    const auto n = typedCount();
    // Repeats the conditions for Save, because Enter in the count field gets here even while the
    // button is disabled.
    if (!n || reason_->currentIndex() < 0 || *n == current_) return;
    const auto reason = StockAdjustReasons::fromValue(reason_->currentData().toString());
    if (!reason) return;
    // Set before accept, which emits finished and so lets the waiting coroutine read the result.
    result_ = StockAdjustmentResult{*n, *reason, note_->text()};
    accept();
}

QCoro::Task<std::optional<StockAdjustmentResult>> showStockAdjustDialog(QWidget* parent, qint64 currentStock,
                                                                       QString productName,
                                                                       std::optional<qint64> initialCount) {
    QPointer<StockAdjustDialog> dialog = new StockAdjustDialog(currentStock, productName, initialCount, parent);
    dialog->open();
    // Both accept and reject emit finished; after a reject the stored result is still unset, so
    // the caller receives none.
    co_await qCoro(dialog.data(), &QDialog::finished);
    // The parent may have deleted the dialog during the wait, in which case the pointer reads
    // null.
    if (!dialog) co_return std::nullopt;
    // Copied out first, since the dialog is then handed to the event loop for deletion.
    const auto result = dialog->adjustment();
    dialog->deleteLater();
    co_return result;
}

}  // namespace kelvora::app
