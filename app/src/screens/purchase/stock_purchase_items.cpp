/*
 * Shows the lines of a purchase as an editable table and hands a complete new list to the callback
 * after an accepted edit, a pick or a removal. Typed text runs from a field through edited() and
 * the matching accepted function to update(), which replaces lines_, refreshes the widgets and
 * then calls onChanged_. The rows mirror lines_ in order: while the product ids match,
 * refreshValues() writes into the existing fields, otherwise rebuildRows() makes new ones. Loading
 * the stock products runs beside this, and its flags decide what the last row and the note show.
 */
#include "screens/purchase/stock_purchase_items.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "components/common/toast.h"
#include "components/widgets/currency.h"
#include "core/storage/box.h"
#include "screens/purchase/purchase_ui.h"
#include "screens/purchase/stock_product_picker.h"
#include "services/main_db.h"
#include "services/pos_products.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

using namespace purchase_ui;

namespace {

// The header and the rows take their widths from here, so a change moves a column in both.
constexpr int kQtyWidth = 84, kCostWidth = 110, kTaxWidth = 76, kTotalWidth = 100, kRemoveWidth = 40, kGap = 8;
// The fixed columns take 84 + 110 + 76 + 100 + 40 = 410 and the five gaps 40, which leaves 190
// pixels for the product name at this width.
constexpr int kTableMinWidth = 640;
// The largest quantity a line may carry (the server's limit).
constexpr qint64 kMaxQuantity = 2147483647;

QString quantityText(double q) { return QString::number(static_cast<qint64>(std::llround(q))); }

// No side margins and one common gap, so that cells of different rows line up under each other.
QHBoxLayout* cellsLayout(QWidget* row) {
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 8, 0, 8);
    h->setSpacing(kGap);
    return h;
}

// A width of 0 leaves the cell free to stretch; the Product column uses that.
QLabel* headerCell(const QString& text, int width, QWidget* parent, Qt::Alignment align = Qt::AlignLeft) {
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("color: #757575; font-weight: 700; font-size: 12px;"));
    l->setAlignment(align | Qt::AlignVCenter);
    if (width > 0) l->setFixedWidth(width);
    return l;
}

}  // namespace

// ---- PurchaseNumberField ----

PurchaseNumberField::PurchaseNumberField(Kind kind, const QString& canonical, QWidget* parent)
    : QLineEdit(canonical, parent), canonical_(canonical) {
    // The validator matches the whole text, so a sign, an exponent or a second point cannot be
    // typed. Unfinished text such as "" or "." still passes here and is turned down later by the
    // accepted functions.
    const QRegularExpression pattern(kind == Kind::WholeNumber ? QStringLiteral("[0-9]*") : QStringLiteral("[0-9]*\\.?[0-9]*"));
    setValidator(new QRegularExpressionValidator(pattern, this));
    setInputMethodHints(kind == Kind::WholeNumber ? Qt::ImhDigitsOnly : Qt::ImhFormattedNumbersOnly);
    setMinimumHeight(38);
}

// With the focus the new text is only remembered, so typing "12." is not rewritten under the
// cursor; focusOutEvent() shows it later. setText() does not emit textEdited, so this never leads
// back into edited().
void PurchaseNumberField::setCanonical(const QString& text) {
    canonical_ = text;
    if (!hasFocus() && this->text() != canonical_) setText(canonical_);
}

// Leaving the field drops text that was not accepted: a quantity of 5 that was cleared to "" reads
// "5" again.
void PurchaseNumberField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (text() != canonical_) setText(canonical_);
}

// ---- StockPurchaseItems ----

StockPurchaseItems::StockPurchaseItems(PurchaseDeps deps, QList<PurchaseItem> lines,
                                       std::function<void(QList<PurchaseItem>)> onChanged, double defaultTaxRate, QWidget* parent)
    : QWidget(parent), deps_(std::move(deps)), lines_(std::move(lines)), onChanged_(std::move(onChanged)),
      defaultTaxRate_(defaultTaxRate) {
    setObjectName(QStringLiteral("stock-purchase-items"));
    // A QWidget subclass paints its style sheet background and border only with this attribute.
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("QWidget#stock-purchase-items { background: white; border: 1px solid #E0E0E0; border-radius: 14px; }"));
    auto* card = new QVBoxLayout(this);
    card->setContentsMargins(20, 20, 20, 20);
    card->setSpacing(10);
    scroll_ = new QScrollArea(this);
    // The table grows with the viewport but stops shrinking at its minimum width; below that it
    // scrolls sideways.
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // fitHeight() makes the area as tall as its content, so there is nothing to scroll vertically.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    table_ = new QWidget;
    table_->setObjectName(QStringLiteral("stock-purchase-table"));
    table_->setMinimumWidth(kTableMinWidth);
    auto* col = new QVBoxLayout(table_);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto* header = new QWidget(table_);
    auto* h = cellsLayout(header);
    h->addWidget(headerCell(QStringLiteral("Product"), 0, header), 1);
    h->addWidget(headerCell(QStringLiteral("Unit"), kQtyWidth, header));
    h->addWidget(headerCell(QStringLiteral("Price"), kCostWidth, header));
    h->addWidget(headerCell(QStringLiteral("Tax %"), kTaxWidth, header));
    h->addWidget(headerCell(QStringLiteral("Total"), kTotalWidth, header, Qt::AlignRight));
    h->addSpacing(kRemoveWidth - kGap);
    col->addWidget(header);
    auto* rowsHost = new QWidget(table_);
    // rebuildRows() finds this host by its name, so the two strings must stay equal. The header
    // and the add row lie outside it and survive a rebuild.
    rowsHost->setObjectName(QStringLiteral("stock-purchase-rows"));
    auto* rowsCol = new QVBoxLayout(rowsHost);
    rowsCol->setContentsMargins(0, 0, 0, 0);
    rowsCol->setSpacing(0);
    col->addWidget(rowsHost);

    // Holds both faces of the last row, the pick button and the failure text with Retry;
    // refreshAddRow() shows one of them.
    addRow_ = new QWidget(table_);
    addRow_->setObjectName(QStringLiteral("stock-purchase-add-row"));
    auto* a = cellsLayout(addRow_);
    addBox_ = new QPushButton(addRow_);
    addBox_->setObjectName(QStringLiteral("stock-purchase-add"));
    addBox_->setIcon(symbolIcon(Symbol::Plus, theme::kBrand));
    addBox_->setMinimumHeight(40);
    addBox_->setCursor(Qt::PointingHandCursor);
    addBox_->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0 12px; background: #F5F5F5; border: 1px solid #E0E0E0;"
                                          " border-radius: 10px; color: #424242; } QPushButton:disabled { color: #9E9E9E; }"));
    // The returned task is dropped, but a QCoro coroutine starts at once and runs on without it.
    // That is why the coroutines here check that the widget still exists after waiting.
    connect(addBox_, &QPushButton::clicked, this, [this] { pickProduct(); });
    a->addWidget(addBox_, 1);
    failedText_ = new QLabel(QStringLiteral("Could not load products."), addRow_);
    failedText_->setStyleSheet(QStringLiteral("color: #E53935;"));
    a->addWidget(failedText_, 1);
    retry_ = new QPushButton(QStringLiteral("Retry"), addRow_);
    retry_->setObjectName(QStringLiteral("stock-purchase-retry"));
    connect(retry_, &QPushButton::clicked, this, [this] { load(); });
    a->addWidget(retry_);
    a->addSpacing(kQtyWidth + kCostWidth + kTaxWidth + kTotalWidth + kRemoveWidth + 3 * kGap - 80);
    col->addWidget(addRow_);
    col->addStretch();
    // The table was made without a parent; the scroll area takes ownership of it here.
    scroll_->setWidget(table_);
    transparentScroll(scroll_);
    card->addWidget(scroll_);
    note_ = new QLabel(QStringLiteral("No stock products available. Enable inventory tracking on a product first."), this);
    note_->setStyleSheet(QStringLiteral("color: #757575; border: none;"));
    note_->setWordWrap(true);
    card->addWidget(note_);
    card->addStretch();
    // The size hint is the upper limit for the height, so spare room in the parent does not
    // stretch the card.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // Both calls need the widgets made above, so they come last. As loading_ starts out true, the
    // add row reads as loading even before the first show.
    rebuildRows();
    refreshAddRow();
}

// A new width can bring the sideways bar in or take it away, which changes the height needed.
// Setting an unchanged height causes no further resize, so this settles.
void StockPurchaseItems::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitHeight();
}

void StockPurchaseItems::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Show events come again whenever the widget reappears; the flag limits the automatic load to
    // the first one. Retry calls load() directly and is not held back by it.
    if (loadedOnce_) return;
    loadedOnce_ = true;
    load();
}

// Read from the settings on each call and not kept, so the next refresh or edit uses the current
// value.
qint64 StockPurchaseItems::multiplier() const { return MainDB(deps_.configs).priceMultiplier(); }

// Fetches all products and keeps those that track stock. The list is replaced only on success, so
// a failed reload leaves the earlier products in place, and the add row is refreshed both before
// and after the wait.
QCoro::Task<void> StockPurchaseItems::load() {
    QPointer<StockPurchaseItems> self(this);
    loading_ = true;
    loadFailed_ = false;
    refreshAddRow();
    QList<POSProduct> all;
    bool failed = false;
    try {
        PosProducts client(deps_.server, &deps_.cache, MainDB(deps_.configs).licenseNumber());
        QCoro::Task<QList<POSProduct>> fetch = client.getAllProducts();
        all = co_await fetch;
    } catch (const std::exception& e) {
        failed = true;
        qWarning().noquote() << "Stock products load failed:" << e.what();
    }
    // The widget may have been deleted during the wait. Only locals of the coroutine may be used
    // before this check.
    if (!self) co_return;
    if (failed) {
        loadFailed_ = true;
    } else {
        const bool byDefault = inventoryEnabledByDefault(deps_.configs);
        // Emptied first, so a second load does not list the products twice.
        products_.clear();
        for (const POSProduct& p : all)
            if (isStockProduct(p, byDefault)) products_ << p;
    }
    loading_ = false;
    refreshAddRow();
}

void StockPurchaseItems::fitHeight() {
    // The table is as tall as its rows, plus the sideways scroll bar when narrower than it; the
    // layouts settle first.
    QTimer::singleShot(0, this, [self = QPointer<StockPurchaseItems>(this)] {
        if (!self) return;
        self->table_->layout()->activate();
        // The 40 is the card's left and right margin of 20 each, so the bar is counted in below a
        // widget width of 680.
        const int bar = self->width() - 40 < kTableMinWidth ? self->scroll_->horizontalScrollBar()->sizeHint().height() : 0;
        self->scroll_->setFixedHeight(self->table_->layout()->totalSizeHint().height() + bar);
        // An offset left from a moment when the area was shorter would hide the top rows, with no
        // bar to show it.
        self->scroll_->verticalScrollBar()->setValue(0);
    });
}

// Turns the load flags into one of three states: a disabled button while loading, the failure text
// with Retry, or the enabled button. The note appears only when a load has ended well without any
// stock product. Visibility changes the height, hence the fit at the end.
void StockPurchaseItems::refreshAddRow() {
    addBox_->setVisible(!loadFailed_);
    failedText_->setVisible(loadFailed_);
    retry_->setVisible(loadFailed_);
    addBox_->setEnabled(!loading_);
    addBox_->setText(loading_ ? QStringLiteral("Loading products\u2026") : QStringLiteral("Select product"));
    note_->setVisible(!loading_ && !loadFailed_ && products_.isEmpty());
    fitHeight();
}

QString StockPurchaseItems::addRowText() const { return loadFailed_ ? failedText_->text() : addBox_->text(); }
// isHidden() looks at the note's own flag, so the answer is also right while the card itself is
// not on screen.
QString StockPurchaseItems::noteText() const { return note_->isHidden() ? QString() : note_->text(); }

QCoro::Task<void> StockPurchaseItems::pickProduct() {
    // The button is disabled while loading, but this method is public and can be called without
    // it.
    if (loading_) co_return;
    QPointer<StockPurchaseItems> self(this);
    QCoro::Task<std::optional<POSProduct>> picking = StockProductPicker::pick(this, deps_, products_);
    const std::optional<POSProduct> picked = co_await picking;
    // Nothing changes when the picker was dismissed or this widget went away meanwhile.
    if (!self || !picked) co_return;
    addProduct(*picked);
}

void StockPurchaseItems::addProduct(const POSProduct& product) {
    if (!isStockProduct(product, inventoryEnabledByDefault(deps_.configs))) {
        snack(product.name + QStringLiteral(" does not track stock. Turn on stock tracking to purchase it."), kWarningToast,
              symbolIcon(Symbol::Box, Qt::white), this);
        return;
    }
    const QString id = *product.id;
    // A product that the loaded list lacks, such as one just made in the picker, joins it and is
    // offered at the next pick.
    const bool known = std::any_of(products_.begin(), products_.end(), [&](const POSProduct& p) { return p.id == product.id; });
    if (!known) products_ << product;
    QList<PurchaseItem> next = lines_;
    const int at = indexOf(id);
    // A product has one line at most here: the first pick adds quantity 1 at its cost price and
    // the default tax rate, a further pick raises the quantity, for example from 3 to 4, and keeps
    // the price and rate already entered.
    if (at < 0) {
        const double cost = product.defaultVariant()->costPrice.value_or(0);
        // llround() has no defined result outside the qint64 range, which ends near 9.22e18, so
        // such costs and non-finite ones become 0. A cost of 1249.6 becomes 1250, a missing one 0.
        const qint64 unitPrice = std::isfinite(cost) && std::fabs(cost) < 9.2e18 ? std::llround(cost) : 0;
        next << PurchaseItem::create(id, product.name, unitPrice, 1, defaultTaxRate_);
    } else {
        const PurchaseItem& old = next[at];
        next[at] = PurchaseItem::create(old.productId, old.productName, old.unitPrice, old.quantity + 1, old.taxRate);
    }
    lines_ = next;
    refreshValues();
    refreshAddRow();
    // The callback gets the local list and runs last. It may call setLines(), which replaces
    // lines_ but leaves this copy alone.
    if (onChanged_) onChanged_(next);
}

// Does not call onChanged_, so the owner can pass the list straight back from within the callback
// without a loop.
void StockPurchaseItems::setLines(QList<PurchaseItem> lines) {
    lines_ = std::move(lines);
    refreshValues();
}

// Lines are identified by product id; the first match counts, and -1 means there is none.
int StockPurchaseItems::indexOf(const QString& productId) const {
    for (int i = 0; i < lines_.size(); ++i)
        if (lines_[i].productId == productId) return i;
    return -1;
}

// Accepts whole numbers from 1 to kMaxQuantity: "12" gives 12, while "", "0" and "2147483648" give
// none.
std::optional<qint64> StockPurchaseItems::acceptedQuantity(const QString& text) {
    bool ok = false;
    const qint64 q = text.toLongLong(&ok);
    if (!ok || q <= 0 || q > kMaxQuantity) return std::nullopt;
    return q;
}

// The double serves only to turn down empty, negative and non-finite text. The amount itself is
// parsed from the text, not from that double.
std::optional<qint64> StockPurchaseItems::acceptedUnitPrice(const QString& text, qint64 multiplier) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < 0) return std::nullopt;
    return parseDisplayAmountToMinorUnits(text, multiplier);
}

std::optional<double> StockPurchaseItems::acceptedTaxRate(const QString& text) {
    bool ok = false;
    const double v = text.toDouble(&ok);
    // Both ends are allowed, so "0" and "100" pass and "100.5" does not. NaN compares false with
    // either bound and needs the isfinite() test.
    if (!ok || !std::isfinite(v) || v < 0 || v > 100) return std::nullopt;
    return v;
}

// Runs on each keystroke. The line is looked up by id because its index may have moved since the
// row was built, and an id without a line is ignored. Any cell name other than "qty" and "cost"
// counts as the tax rate. Text that is not accepted leaves the line as it was and stays in the
// field until the focus leaves.
void StockPurchaseItems::edited(const QString& productId, const QString& cell, const QString& text) {
    const int at = indexOf(productId);
    if (at < 0) return;
    const PurchaseItem old = lines_[at];
    if (cell == QLatin1String("qty")) {
        if (auto q = acceptedQuantity(text))
            update(at, PurchaseItem::create(old.productId, old.productName, old.unitPrice, static_cast<double>(*q), old.taxRate));
    } else if (cell == QLatin1String("cost")) {
        if (auto price = acceptedUnitPrice(text, multiplier()))
            update(at, PurchaseItem::create(old.productId, old.productName, *price, old.quantity, old.taxRate));
    } else if (auto rate = acceptedTaxRate(text)) {
        update(at, PurchaseItem::create(old.productId, old.productName, old.unitPrice, old.quantity, *rate));
    }
}

// Expects an index inside lines_. The line comes in complete from PurchaseItem::create(), since no
// code here works out its total.
void StockPurchaseItems::update(int index, PurchaseItem line) {
    QList<PurchaseItem> next = lines_;
    next[index] = std::move(line);
    lines_ = next;
    refreshValues();
    if (onChanged_) onChanged_(next);
}

void StockPurchaseItems::removeLine(const QString& productId) {
    const int at = indexOf(productId);
    if (at < 0) return;
    QList<PurchaseItem> next = lines_;
    next.removeAt(at);
    lines_ = next;
    // The list is now shorter than rows_, so this leads to a full rebuild.
    refreshValues();
    if (onChanged_) onChanged_(next);
}

void StockPurchaseItems::refreshValues() {
    // Rows are reused only if the same products stand in the same order. This keeps the field, its
    // focus and its cursor alive while someone types; an added, removed or moved line gives new
    // rows.
    bool same = rows_.size() == lines_.size();
    for (int i = 0; same && i < lines_.size(); ++i) same = rows_[i].productId == lines_[i].productId;
    if (!same) return rebuildRows();
    const qint64 m = multiplier();
    for (int i = 0; i < lines_.size(); ++i) {
        const PurchaseItem& l = lines_[i];
        Row& r = rows_[i];
        // The field being typed in only remembers its new text, while the other cells and the
        // total change at once.
        r.qty->setCanonical(quantityText(l.quantity));
        r.cost->setCanonical(toDisplayPrice(l.unitPrice, m));
        r.tax->setCanonical(formatRate(l.taxRate));
        r.total->setAmount(QVariant::fromValue<qint64>(l.total));
    }
}

void StockPurchaseItems::rebuildRows() {
    auto* host = table_->findChild<QWidget*>(QStringLiteral("stock-purchase-rows"));
    // The cast relies on the constructor having given the host a QVBoxLayout.
    auto* col = static_cast<QVBoxLayout*>(host->layout());
    // A focused field's row goes with its focus: nothing typed is half-kept.
    for (Row& r : rows_) {
        r.line->hide();
        // Deletion has to wait because the click that removes a line comes from a button inside
        // that very row. Hiding it first takes it out of the layout at once.
        r.line->deleteLater();
    }
    rows_.clear();
    const qint64 m = multiplier();
    for (const PurchaseItem& l : lines_) {
        Row r;
        r.productId = l.productId;
        r.line = new QWidget(host);
        r.line->setObjectName(QStringLiteral("stock-purchase-item-") + l.productId);
        r.line->setAttribute(Qt::WA_StyledBackground, true);
        r.line->setStyleSheet(QStringLiteral("QWidget#%1 { border-top: 1px solid #EEEEEE; }").arg(r.line->objectName()));
        auto* h = cellsLayout(r.line);
        auto* name = new QLabel(l.productName, r.line);
        name->setWordWrap(true);
        // Room for two lines of text: with a line spacing of 17 that is 36 pixels, and a longer
        // name is cut off.
        name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
        name->setStyleSheet(QStringLiteral("font-weight: 600; border: none;"));
        r.name = name;
        h->addWidget(name, 1);
        auto field = [&](PurchaseNumberField::Kind kind, const QString& text, const QString& cell, int width) {
            auto* f = new PurchaseNumberField(kind, text, r.line);
            f->setObjectName(cell);
            f->setFixedWidth(width);
            // The id and cell name are captured by value, as the handler outlives this loop.
            // textEdited comes from the user's typing and not from setText(), so refreshed values
            // are not taken for edits.
            connect(f, &QLineEdit::textEdited, this, [this, id = l.productId, cell](const QString& t) { edited(id, cell, t); });
            h->addWidget(f);
            return f;
        };
        // The names "qty" and "cost" must match those tested in edited(), and field() finds the
        // inputs by them. Each call also appends to the layout, so the order here is the column
        // order.
        r.qty = field(PurchaseNumberField::Kind::WholeNumber, quantityText(l.quantity), QStringLiteral("qty"), kQtyWidth);
        r.cost = field(PurchaseNumberField::Kind::Decimal, toDisplayPrice(l.unitPrice, m), QStringLiteral("cost"), kCostWidth);
        r.tax = field(PurchaseNumberField::Kind::Decimal, formatRate(l.taxRate), QStringLiteral("tax"), kTaxWidth);
        auto* total = new Currency(&deps_.configs, r.line);
        total->setObjectName(QStringLiteral("total"));
        total->setFontWeight(QFont::Bold);
        total->setAmount(QVariant::fromValue<qint64>(l.total));
        total->setFixedWidth(kTotalWidth);
        total->setStyleSheet(QStringLiteral("border: none;"));
        h->addWidget(total, 0, Qt::AlignRight | Qt::AlignVCenter);
        r.total = total;
        r.remove = iconButton(Symbol::Close, QStringLiteral("Remove ") + l.productName, theme::kFailure, r.line);
        r.remove->setObjectName(QStringLiteral("remove"));
        // Holds its own copy of the id, since removing the line replaces the list that l refers
        // to.
        connect(r.remove, &QToolButton::clicked, this, [this, id = l.productId] { removeLine(id); });
        h->addWidget(r.remove);
        col->addWidget(r.line);
        rows_ << r;
    }
    fitHeight();
}

QWidget* StockPurchaseItems::row(const QString& productId) const {
    for (const Row& r : rows_)
        if (r.productId == productId) return r.line;
    return nullptr;
}

// The name is a cell name such as "qty"; null when the product has no row or the row no such
// field.
PurchaseNumberField* StockPurchaseItems::field(const QString& productId, const QString& name) const {
    QWidget* r = row(productId);
    return r ? r->findChild<PurchaseNumberField*>(name) : nullptr;
}

QString StockPurchaseItems::totalText(const QString& productId) const {
    QWidget* r = row(productId);
    auto* c = r ? r->findChild<Currency*>(QStringLiteral("total")) : nullptr;
    return c ? c->amountText() : QString();
}

}  // namespace kelvora::app
