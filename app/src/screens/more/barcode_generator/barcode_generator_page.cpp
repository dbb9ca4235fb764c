/*
 * Lists the products that have a barcode, filters them by a search text and opens the barcode
 * dialog for the one picked. load() asks the cache for the products and stores either the list or
 * a failure flag. refresh() turns that state and the query into one of three stacked views:
 * spinner, message or list. A search edit runs refresh() again without another fetch. The list
 * rows and shown_ are filled together, so a row number is also an index into shown_.
 */
#include "screens/more/barcode_generator/barcode_generator_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "app_context.h"
#include "components/common/spinner.h"
#include "core/storage/app_cache_service.h"
#include "services/session_caches.h"
#include "screens/products/barcode_icons.h"

namespace kelvora::app {

namespace {

// A product row as the list draws it, with the chevron at the row's right end.
class ChevronRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem narrowed = option;
        // The base class draws into a rectangle 32 px narrower, which keeps the product text clear
        // of the chevron. In a row whose right edge is at 399 the text area ends at 367, and the
        // chevron gets the 24 px from there.
        narrowed.rect.setRight(option.rect.right() - kChevronWidth);
        QStyledItemDelegate::paint(painter, narrowed, index);
        // The view hands the same painter to row after row, so the pen and font set here must be
        // undone or they would leak into the next one.
        painter->save();
        // The row's bottom rule goes on under the chevron.
        painter->setPen(QColor(0xEE, 0xEE, 0xEE));
        painter->drawLine(narrowed.rect.right(), option.rect.bottom(), option.rect.right(), option.rect.bottom());
        QFont font = option.font;
        font.setPixelSize(22);
        painter->setFont(font);
        painter->setPen(QColor(0x75, 0x75, 0x75));
        painter->drawText(QRect(option.rect.right() - kChevronWidth, option.rect.top(), kChevronWidth - 8, option.rect.height()),
                          Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("›"));
        painter->restore();
    }

private:
    static constexpr int kChevronWidth = 32;
};

}  // namespace

BarcodeGeneratorPage::BarcodeGeneratorPage(BarcodeGeneratorDeps deps, QWidget* parent)
    : QWidget(parent), deps_(deps), alive_(std::make_shared<bool>(true)) {
    setObjectName(QStringLiteral("barcodeGeneratorPage"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(24, 24, 24, 24);
    v->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Bar Code Generator"), this);
    title->setStyleSheet(QStringLiteral("font-size: 24pt; font-weight: 700;"));
    v->addWidget(title);
    auto* line = new QLabel(QStringLiteral("Choose a product with a barcode to print or download it."), this);
    line->setStyleSheet(QStringLiteral("color: #757575;"));
    v->addWidget(line);
    v->addSpacing(8);
    search_ = new QLineEdit(this);
    search_->setAccessibleName(QStringLiteral("Search products"));
    search_->setPlaceholderText(QStringLiteral("Name or barcode"));
    search_->addAction(searchIcon(QColor(0x75, 0x75, 0x75)), QLineEdit::LeadingPosition);
    search_->setMaximumWidth(420);
    search_->setMinimumHeight(40);
    v->addWidget(search_);
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) {
        // Stored trimmed and in lower case, so refresh() can compare it directly with lower-cased
        // names and barcodes.
        query_ = t.trimmed().toLower();
        refresh();
    });

    body_ = new QStackedWidget(this);
    auto* loading = new QWidget(body_);
    auto* lv = new QVBoxLayout(loading);
    lv->addStretch(1);
    lv->addWidget(new Spinner(32, 3, loading), 0, Qt::AlignCenter);
    lv->addStretch(1);
    // Must be the first page added, because refresh() shows the spinner by index 0.
    body_->addWidget(loading);
    message_ = new QLabel(body_);
    message_->setAlignment(Qt::AlignCenter);
    message_->setStyleSheet(QStringLiteral("color: #757575;"));
    body_->addWidget(message_);
    list_ = new QListWidget(body_);
    list_->setStyleSheet(QStringLiteral("QListWidget { border: none; } QListWidget::item { border-bottom: 1px solid #EEEEEE; padding: 10px; }"));
    list_->setIconSize(QSize(28, 28));
    list_->setItemDelegate(new ChevronRowDelegate(list_));
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { openRow(list_->row(item)); });
    connect(list_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { openRow(list_->row(item)); });
    body_->addWidget(list_);
    v->addWidget(body_, 1);
    // With no products and no failure yet, this first call shows the spinner.
    refresh();
    // The fetch waits for the event loop, so whoever creates the page can connect to loaded()
    // before it is emitted.
    QTimer::singleShot(0, this, [this] { load(); });
}

BarcodeGeneratorPage::~BarcodeGeneratorPage() { *alive_ = false; }

QCoro::Task<void> BarcodeGeneratorPage::load() {
    // The coroutine can resume after the page is destroyed. Its own share of the flag outlives the
    // page, and the destructor sets it to false, so it can be read without touching the object.
    const std::shared_ptr<bool> alive = alive_;
    std::optional<QList<POSProduct>> products;
    try {
        auto fetch = deps_.cache.getProducts();
        products = co_await std::move(fetch);
    } catch (const std::exception&) {
        // A failed fetch leaves no list, which becomes failed_ below. An empty list is a success
        // and gets a different message.
        products.reset();
    }
    // Must stay ahead of every use of a member after the wait.
    if (!*alive) co_return;
    failed_ = !products.has_value();
    products_ = std::move(products);
    refresh();
    emit loaded();
}

void BarcodeGeneratorPage::refresh() {
    if (!products_) {
        if (failed_) {
            message_->setText(QStringLiteral("Unable to load products"));
            body_->setCurrentWidget(message_);
        } else {
            body_->setCurrentIndex(0);
        }
        return;
    }
    // Both are emptied and refilled in step; an item added to one alone would make openRow() pick
    // the wrong product.
    shown_.clear();
    list_->clear();
    for (const POSProduct& p : *products_) {
        const QString barcode = p.resolvedBarcode();
        if (barcode.isEmpty()) continue;
        // The query may match either text: "mil" finds a product named "Milk" as well as one with
        // the barcode "MIL-7". An empty query lets every product with a barcode through.
        if (!query_.isEmpty() && !p.name.toLower().contains(query_) && !barcode.toLower().contains(query_)) continue;
        shown_ << p;
        auto* item = new QListWidgetItem(barcodeIcon(QColor(0x0D, 0x66, 0x46)), p.name + QLatin1Char('\n') + barcode);
        list_->addItem(item);
    }
    if (shown_.isEmpty()) {
        message_->setText(query_.isEmpty() ? QStringLiteral("No products have a barcode yet.") : QStringLiteral("No matching products found."));
        body_->setCurrentWidget(message_);
    } else {
        body_->setCurrentWidget(list_);
    }
}

void BarcodeGeneratorPage::openRow(int row) {
    // QListWidget::row() gives -1 for an item it doesn't hold, and this check stops that as well
    // as a row past the end.
    if (row < 0 || row >= shown_.size()) return;
    // Barcode and name are passed by value, so a later refresh() that refills shown_ doesn't
    // affect the open dialog.
    showProductBarcodeDialog(this, deps_, shown_[row].resolvedBarcode(), shown_[row].name);
}

BarcodeGeneratorDeps barcodeGeneratorDepsFrom(AppContext& context) {
    BarcodeGeneratorDeps deps{context.caches().cache(), *context.boxes().configs, *context.boxes().main};
    deps.printers = &context.printers();
    try {
        deps.fileDialogs = &context.platform().fileDialogs();
    } catch (const std::exception&) {
        // A platform that throws here costs the page its file dialogs alone; the list and printing
        // still have what they need.
        deps.fileDialogs = nullptr;
    }
    return deps;
}

}  // namespace kelvora::app
