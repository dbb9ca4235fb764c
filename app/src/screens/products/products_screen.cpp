/*
 * Builds the catalogue screen: a rail of categories on the left and a searchable grid of products
 * on the right. Picking a category sets selected_, which the rail, the title and the "add new"
 * card read; the products then come from the cache, are put into a search index and reach the grid
 * model as the matches for the search text. Loads are coroutines that outlive the call that starts
 * them, so after waiting they check that the screen still exists and that no newer load has begun.
 * Forms and dialogs report back through callbacks that start these loads again.
 */
#include "screens/products/products_screen.h"

#include <QCoroFuture>

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>
#include <QtDebug>

#include "components/common/spinner.h"
#include "components/common/toast.h"
#include "controllers/main_controller.h"
#include "core/storage/app_cache_service.h"
#include "core/session/auth_repository.h"
#include "core/async/background_release.h"
#include "core/session/product_permissions.h"
#include "core/async/work_pool.h"
#include "screens/products/add_product_form.h"
#include "screens/products/catalogue_dialogs.h"
#include "screens/products/category_form.h"
#include "screens/products/import_products_dialog.h"
#include "screens/products/product_details.h"
#include "screens/products/product_grid.h"
#include "services/main_db.h"
#include "theme/theme.h"
#include "utils/business_terms.h"

namespace kelvora::app {

namespace {

// From this many products the list is sorted and indexed off the UI thread.
constexpr qsizetype kIndexInBackgroundFrom = 2000;

constexpr int kIdRole = Qt::UserRole + 1;     // category id; empty for "all"
constexpr int kCountRole = Qt::UserRole + 2;  // the count shown at the right
constexpr int kAllRole = Qt::UserRole + 3;    // true for the "All" entry
constexpr int kImageRole = Qt::UserRole + 4;  // the category's picture address; empty for none

// One rail entry: picture or icon, name and count; the selected one in the brand colour, bold,
// tinted. A category's picture fills the circle once loaded; the icon stands in until then and
// when it cannot be loaded.
class RailDelegate : public QStyledItemDelegate {
public:
    RailDelegate(ProductImages* images, QObject* parent) : QStyledItemDelegate(parent), images_(images) {}
    // The height of 46 leaves 42 after the margins of 2 above and below in paint(), enough for the
    // circle of 30.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {260, 46}; }
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const bool selected = option.state & QStyle::State_Selected;
        // For a row of 260 by 46 at the origin, r runs from 4 to 255 across and from 2 to 43 down.
        // The circle then covers 14 to 43 across and 7 to 36 down.
        const QRect r = option.rect.adjusted(4, 2, -4, -2);
        if (selected) {
            p->setPen(Qt::NoPen);
            p->setBrush(theme::withOpacity(theme::kBrand, 0.10));
            p->drawRoundedRect(r, 10, 10);
        }
        // One colour serves the circle's tint, the icon's outline, the name and the count, so a
        // selected row changes as a whole.
        const QColor ink = selected ? theme::kBrand : theme::kGrey700;
        const QRect icon(r.left() + 10, r.center().y() - 15, 30, 30);
        p->setPen(Qt::NoPen);
        p->setBrush(theme::withOpacity(ink, 0.14));
        p->drawEllipse(icon);
        p->setPen(QPen(ink, 2));
        const QString address = index.data(kImageRole).toString();
        // A blank address skips the lookup. When there is no picture yet the icon is drawn
        // instead, and imageReady repaints the rail later.
        const std::optional<QImage> picture = address.trimmed().isEmpty() ? std::nullopt : images_->image(address);
        if (picture) {
            ProductImages::drawCropped(p, QRectF(icon), *picture, icon.width() / 2.0);
        } else if (index.data(kAllRole).toBool()) {  // a box: the whole inventory
            p->drawRect(icon.adjusted(9, 10, -9, -8));
            p->drawLine(icon.left() + 9, icon.top() + 14, icon.right() - 9, icon.top() + 14);
        } else {  // a tag
            p->drawRoundedRect(icon.adjusted(8, 9, -8, -9), 3, 3);
            p->drawPoint(icon.left() + 12, icon.center().y());
        }
        QFont f = option.font;
        f.setPixelSize(14);
        f.setBold(selected);
        p->setFont(f);
        p->setPen(ink);
        const QString count = index.data(kCountRole).toString();
        // The count is measured in the font just set, because bold digits are wider. The 6 extra
        // pixels are slack around it.
        const int countWidth = QFontMetrics(f).horizontalAdvance(count) + 6;
        // The name gets what the circle and the count leave over. In the 260 wide row a count
        // width of 26 gives 255 - 43 - 20 - 26 = 166, so the name covers 53 to 218 and the count
        // starts at 221. Longer names are cut with an ellipsis.
        const QRect text(icon.right() + 10, r.top(), r.right() - icon.right() - 20 - countWidth, r.height());
        p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(f).elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, text.width()));
        p->drawText(QRect(r.right() - countWidth - 8, r.top(), countWidth, r.height()), Qt::AlignRight | Qt::AlignVCenter,
                    count);
        p->restore();
    }

private:
    // Not owned: the screen creates it and it has to stay valid for as long as rows are painted.
    ProductImages* images_;
};

QPushButton* headerButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(36);
    // The disabled colours are spelled out because the import button is disabled for staff without
    // the permission, and the plain rule would otherwise keep it looking active.
    b->setStyleSheet(QStringLiteral(
        "QPushButton { background: #0D6646; color: white; border-radius: 8px; padding: 0 16px; font-weight: 600; }"
        "QPushButton:disabled { background: #BDBDBD; color: #F5F5F5; }"));
    return b;
}

}  // namespace

Products::Products(CatalogueDeps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("productsScreen"));
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Pictures of the rail and the cards, each address asked for once.
    images_ = new ProductImages(deps_.images, this);

    // The rail.
    auto* railBox = new QWidget(this);
    railBox->setFixedWidth(280);
    railBox->setObjectName(QStringLiteral("categoryRail"));
    // The id selector limits the background and the border to this box. A bare rule would pass
    // down to the heading, the list and the button as well.
    railBox->setStyleSheet(QStringLiteral("#categoryRail { background: white; border-right: 1px solid #E0E0E0; }"));
    auto* railLayout = new QVBoxLayout(railBox);
    railLayout->setContentsMargins(12, 16, 12, 16);
    auto* heading = new QLabel(QStringLiteral("Categories"), railBox);
    QFont hf = heading->font();
    hf.setPixelSize(18);
    hf.setBold(true);
    heading->setFont(hf);
    railLayout->addWidget(heading);
    rail_ = new QListWidget(railBox);
    rail_->setFrameShape(QFrame::NoFrame);
    rail_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The delegate keeps the images_ pointer, so images_ has to be created before this line; the
    // card delegate below depends on it in the same way.
    rail_->setItemDelegate(new RailDelegate(images_, rail_));
    rail_->setSelectionMode(QAbstractItemView::SingleSelection);
    rail_->setStyleSheet(QStringLiteral("QListWidget { background: transparent; outline: none; }"));
    // Mouse events of an item view arrive at its viewport, not at the view itself, so the long
    // press has to be watched there.
    rail_->viewport()->installEventFilter(this);
    rail_->setContextMenuPolicy(Qt::CustomContextMenu);
    railLayout->addWidget(rail_, 1);
    addCategory_ = headerButton(QStringLiteral("Add New Category"), railBox);
    railLayout->addWidget(addCategory_);
    root->addWidget(railBox);

    // The header and the grid.
    auto* main = new QWidget(this);
    auto* mainLayout = new QVBoxLayout(main);
    mainLayout->setContentsMargins(16, 16, 16, 0);
    auto* header = new QHBoxLayout;
    title_ = new QLabel(main);
    QFont tf = title_->font();
    tf.setPixelSize(20);
    tf.setBold(true);
    title_->setFont(tf);
    badge_ = new QLabel(main);
    badge_->setStyleSheet(QStringLiteral("background: #E8F0EC; color: #0D6646; border-radius: 8px; padding: 2px 8px;"));
    search_ = new QLineEdit(main);
    search_->setFixedWidth(260);
    search_->setMinimumHeight(36);
    search_->setPlaceholderText(QStringLiteral("Search ") + itemsWord() + QStringLiteral("..."));
    search_->addAction(style()->standardIcon(QStyle::SP_FileDialogContentsView), QLineEdit::LeadingPosition);
    header->addWidget(title_);
    header->addWidget(badge_);
    header->addSpacing(16);
    header->addWidget(search_);
    header->addStretch(1);
    // bulk_ is created for retail shops only, which is why the connection further down tests it
    // first.
    if (isRetail(deps_.configs)) {
        bulk_ = headerButton(QStringLiteral("Bulk Actions"), main);
        header->addWidget(bulk_);
    }
    import_ = headerButton(QStringLiteral("Import Excel"), main);
    import_->setEnabled(ProductPermissions::canImportProducts(deps_.auth));
    header->addWidget(import_);
    mainLayout->addLayout(header);

    stack_ = new QStackedWidget(main);
    auto* spinnerBox = new QWidget(stack_);
    auto* spinnerLayout = new QVBoxLayout(spinnerBox);
    spinnerLayout->addWidget(new Spinner(32, 3, spinnerBox), 0, Qt::AlignCenter);
    grid_ = new ProductGridView(stack_);
    model_ = new ProductGridModel(this);
    // Currency and price multiplier are read here once and handed to the card delegate, as is the
    // answer of hideStock(); db itself ends with the constructor.
    MainDB db(deps_.configs);
    delegate_ = new ProductCardDelegate(images_, {db.currency(), db.priceMultiplier()}, hideStock(), this);
    grid_->setItemDelegate(delegate_);
    grid_->setGridModel(model_);
    // The order matters: the grid becomes page 0 and the spinner page 1, and loadProducts switches
    // between them by these numbers.
    stack_->addWidget(grid_);
    stack_->addWidget(spinnerBox);
    mainLayout->addWidget(stack_, 1);
    root->addWidget(main, 1);
    setStyleSheet(QStringLiteral("#productsScreen { background: #FAFAFA; }"));
    // A subclass of QWidget paints a style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);

    // A press held for 500 ms opens the category for editing. eventFilter starts the timer and
    // stops it again when the button is released or the pointer leaves.
    longPress_ = new QTimer(this);
    longPress_->setSingleShot(true);
    longPress_->setInterval(500);
    connect(longPress_, &QTimer::timeout, this, [this] {
        // The press is remembered as a row number, not as an item pointer, because rebuildRail may
        // delete the items while the timer runs. A row that is gone gives null and nothing opens.
        QListWidgetItem* item = pressedRow_ >= 0 ? rail_->item(pressedRow_) : nullptr;
        pressedRow_ = -1;
        if (item && !item->data(kAllRole).toBool()) openEditCategory(item->data(kIdRole).toString());
    });
    // A right click is the second way to edit a category. The position is in viewport coordinates,
    // as itemAt expects; blank space gives null, and the "All" entry has no category to edit.
    connect(rail_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QListWidgetItem* item = rail_->itemAt(at);
        if (item && !item->data(kAllRole).toBool()) openEditCategory(item->data(kIdRole).toString());
    });
    // selectCategory rebuilds the rail and thereby deletes the clicked item. The id is therefore
    // copied out as the argument, and item must not be used after the call.
    connect(rail_, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
        if (item->data(kAllRole).toBool()) selectCategory(std::nullopt);
        else selectCategory(item->data(kIdRole).toString());
    });
    connect(addCategory_, &QPushButton::clicked, this, [this] { openAddCategory(); });
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& t) { setSearchText(t); });
    connect(import_, &QPushButton::clicked, this, [this] { openImport(); });
    if (bulk_) {
        connect(bulk_, &QPushButton::clicked, this, [this] {
            if (deps_.bulkActions) deps_.bulkActions();
            else openCataloguePlaceholder(this, QStringLiteral("Bulk Actions"));
        });
    }
    connect(grid_, &QTableView::clicked, this, &Products::onGridTap);
    // Painting finds no picture until it has loaded, so each arrival repaints both the cards and
    // the rail.
    connect(images_, &ProductImages::imageReady, grid_->viewport(), qOverload<>(&QWidget::update));
    connect(images_, &ProductImages::imageReady, rail_->viewport(), qOverload<>(&QWidget::update));
    // Permissions depend on the session, so a change of session updates the "add new" card and the
    // import button without reopening the screen.
    connect(&deps_.auth, &AuthRepository::currentSessionChanged, this, [this] {
        refreshAddNew();
        import_->setEnabled(ProductPermissions::canImportProducts(deps_.auth));
    });

    // The rail, title and card are filled before any answer arrives, so the screen is usable at
    // once. The two loads are not awaited: they go on from the event loop and refresh these parts
    // when they finish.
    rebuildRail();
    refreshHeader();
    refreshAddNew();
    loadCategories(false);
    loadProducts(false);
}

// A store's catalogue is let go on a worker when the tab is left.
Products::~Products() { releaseInBackground(std::move(catalogue_)); }

QString Products::itemWord() const { return isEatery(deps_.configs) ? QStringLiteral("Dish") : QStringLiteral("Product"); }
QString Products::itemsWord() const { return isEatery(deps_.configs) ? QStringLiteral("Dishes") : QStringLiteral("Products"); }

// The text is compared exactly as spelled here. Any other shop type, or no main controller, leaves
// stock visible.
bool Products::hideStock() const {
    return deps_.mainController && deps_.mainController->shopType() == QStringLiteral("cafteria");
}

// The pointer leads into categories_ and holds only until loadCategories replaces that list, so it
// must not be kept across a wait. Categories without an id are never found.
const POSCategory* Products::findCategory(const QString& id) const {
    for (const POSCategory& c : categories_) {
        if (c.id && *c.id == id) return &c;
    }
    return nullptr;
}

// No selection means all products. "Unknown" covers a selected id that is not in categories_ as
// well as a category with an empty name.
QString Products::titleText() const {
    if (!selected_) return QStringLiteral("All ") + itemsWord();
    const POSCategory* c = findCategory(*selected_);
    return c && !c->name.isEmpty() ? c->name : QStringLiteral("Unknown");
}

QString Products::countBadgeText() const {
    return QStringLiteral("(") + QString::number(model_->productCount()) + QStringLiteral(")");
}

void Products::selectCategory(std::optional<QString> id) {
    // Choosing the current category again does nothing, which spares a reload and the spinner.
    if (id == selected_) return;
    selected_ = std::move(id);
    rebuildRail();
    // The badge still shows the count of the previous products here; refreshGrid corrects it once
    // the load has finished.
    refreshHeader();
    refreshAddNew();
    loadProducts(false);
}

void Products::setSearchText(const QString& text) {
    if (text == searchText_) return;
    // Stored before the field is touched: setText emits textChanged, which calls this method
    // again, and that inner call then ends at the first test. The grid is thus refreshed once,
    // whether the text was typed or set from code.
    searchText_ = text;
    if (search_->text() != text) search_->setText(text);
    refreshGrid();
}

void Products::rebuildRail() {
    // Keeps the list's own signals quiet while its rows are cleared and filled again.
    const QSignalBlocker block(rail_);
    rail_->clear();
    qint64 total = 0;
    // The "All" count is the sum of the counts the categories carry, not the number of products
    // loaded: counts of 3 and 5 show 8.
    for (const POSCategory& c : categories_) total += c.productsCount;
    // Passing rail_ as the parent appends the item at once. setSelected has an effect only on an
    // item that is already in a list.
    auto* all = new QListWidgetItem(QStringLiteral("All ") + itemsWord(), rail_);
    all->setData(kAllRole, true);
    all->setData(kCountRole, QString::number(total));
    if (!selected_) all->setSelected(true);
    for (const POSCategory& c : categories_) {
        auto* item = new QListWidgetItem(c.name, rail_);
        item->setData(kIdRole, c.id.value_or(QString()));
        item->setData(kCountRole, QString::number(c.productsCount));
        item->setData(kImageRole, c.imageUrl.value_or(QString()));
        if (selected_ && c.id && *c.id == *selected_) item->setSelected(true);
    }
}

void Products::refreshGrid() {
    // The index goes along with the matches found in it, so the model never combines matches with
    // another catalogue. The header comes after, because the badge reads its count from the model.
    model_->setMatches(catalogue_, catalogue_->matching(searchText_));
    refreshHeader();
}

void Products::refreshHeader() {
    title_->setText(titleText());
    badge_->setText(countBadgeText());
}

// Depends on the session, the selection and the category names, so it is called after a change to
// any of them. The flag set here is also what onGridTap checks before opening the form.
void Products::refreshAddNew() {
    AddNewCard card;
    card.allowed = ProductPermissions::canCreateProduct(deps_.auth);
    card.title = card.allowed ? QStringLiteral("Add New ") + itemWord() : itemWord() + QStringLiteral(" creation locked");
    if (selected_) {
        if (const POSCategory* c = findCategory(*selected_)) card.categoryName = c->name;
    }
    model_->setAddNewCard(card);
    grid_->viewport()->update();
}

QCoro::Task<void> Products::loadProducts(bool forceRefresh) {
    // A newer load supersedes this one: a slow answer for an earlier selection is dropped.
    const int ticket = ++productLoad_;
    loading_ = true;
    stack_->setCurrentIndex(1);
    QPointer<Products> self(this);
    AppCacheService& cache = deps_.cache;
    // Copied before the wait, since selected_ may change while the request is under way.
    const std::optional<QString> category = selected_;
    std::optional<QList<POSProduct>> list;
    try {
        list = co_await cache.getProducts(category, forceRefresh);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Error loading products: ") + QString::fromUtf8(e.what());
    }
    // self is tested first because productLoad_ can be read only while the screen exists. If load
    // 1 waits and the user picks another category, load 2 begins; when load 1 answers, 1 is not 2
    // and it leaves without touching the spinner, which now belongs to load 2.
    if (!self || ticket != productLoad_) {
        if (list) releaseInBackground(std::move(*list));  // perhaps the last hold on a store's catalogue
        co_return;
    }
    if (list) {
        // A store's catalogue is sorted and indexed on a worker, so that the window keeps
        // painting; a short list is done at once.
        if (list->size() >= kIndexInBackgroundFrom) {
            // The task is made in a statement of its own: no temporary with a destructor is left
            // in the awaited expression.
            auto makeIndex = [products = std::move(*list)]() mutable {
                // The lambda is mutable so that products can be moved from; in a const closure
                // std::move would end in a copy of the whole list.
                return std::make_shared<const ProductSearchIndex>(std::move(products));
            };
            list.reset();
            auto indexing = onWorkPool(std::move(makeIndex));
            std::shared_ptr<const ProductSearchIndex> index = co_await std::move(indexing);
            // Indexing was a second wait, so the screen may have closed or a newer load begun in
            // the meantime. The finished index is then let go on a worker too.
            if (!self || ticket != productLoad_) {
                releaseInBackground(std::move(index));
                co_return;
            }
            // exchange puts the new index in place first and hands the old one to a worker, so
            // freeing a large catalogue does not hold up the window.
            releaseInBackground(std::exchange(catalogue_, std::move(index)));
        } else {
            releaseInBackground(std::exchange(catalogue_, std::make_shared<const ProductSearchIndex>(std::move(*list))));
        }
    }
    // Reached after a failure too: catalogue_ is then unchanged, the spinner gives way to the
    // earlier products, and productsLoaded is still emitted. The search text is read only now, so
    // anything typed during the load applies.
    loading_ = false;
    stack_->setCurrentIndex(0);
    refreshGrid();
    emit productsLoaded();
}

// Counts its loads separately from the products, so neither kind cancels the other. After a
// failure the earlier categories stay, and categoriesLoaded is emitted all the same.
QCoro::Task<void> Products::loadCategories(bool forceRefresh) {
    const int ticket = ++categoryLoad_;
    QPointer<Products> self(this);
    AppCacheService& cache = deps_.cache;
    std::optional<QList<POSCategory>> list;
    try {
        list = co_await cache.getCategories(forceRefresh);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("Error loading categories: ") + QString::fromUtf8(e.what());
    }
    if (!self || ticket != categoryLoad_) co_return;
    if (list) categories_ = *list;
    rebuildRail();
    refreshHeader();
    refreshAddNew();
    emit categoriesLoaded();
}

QCoro::Task<void> Products::reloadAfterProductChange() {
    QPointer<Products> self(this);
    // QCoro tasks start when called, so both loads are under way before the first co_await and run
    // side by side. Awaiting them only delays the end of this task.
    auto products = loadProducts(false);
    auto categories = loadCategories(true);
    co_await std::move(products);
    co_await std::move(categories);
}

void Products::onGridTap(const QModelIndex& index) {
    switch (model_->kindAt(index)) {
        case ProductGridModel::AddNew: {
            if (!model_->addNewCard().allowed) return;
            // A handler supplied in deps_ takes precedence over the form opened here. Both get the
            // current selection and a callback with a guarded pointer, since the form may finish
            // after the screen has closed.
            if (deps_.addProduct) deps_.addProduct(selected_, [self = QPointer<Products>(this)] {
                    if (self) self->reloadAfterProductChange();
                });
            else addProduct(this, deps_, categories_, [self = QPointer<Products>(this)](const POSProduct&) {
                    if (self) self->reloadAfterProductChange();
                }, selected_);
            return;
        }
        case ProductGridModel::Product: {
            // Taken as a copy, because a reload may replace the catalogue while the details are
            // open.
            const POSProduct product = *model_->productAt(index);
            if (deps_.viewProduct) deps_.viewProduct(product, [self = QPointer<Products>(this)] {
                    if (self) self->reloadAfterProductChange();
                });
            else openProductDetails(product);
            return;
        }
        case ProductGridModel::Empty: return;
    }
}

// Both callbacks, the one that receives a product and the one without arguments, lead to the same
// reload.
ProductDetails* Products::openProductDetails(const POSProduct& product) {
    QPointer<Products> self(this);
    const auto reload = [self] {
        if (self) self->reloadAfterProductChange();
    };
    return viewProduct(
        this, deps_, categories_, [reload](const POSProduct&) { reload(); }, reload, product);
}

CategoryForm* Products::openAddCategory() {
    QPointer<Products> self(this);
    return showAddCategory(this, deps_, [self](const POSCategory&) {
        if (self) self->loadCategories(true);
    });
}

// Returns null when the id is no longer among the loaded categories, so callers have to expect
// that.
CategoryForm* Products::openEditCategory(const QString& categoryId) {
    const POSCategory* c = findCategory(categoryId);
    if (!c) return nullptr;
    QPointer<Products> self(this);
    return showEditCategory(
        this, deps_, *c,
        [self](const POSCategory&) {
            if (self) self->loadCategories(true);
        },
        [self, categoryId] {
            if (self) self->afterCategoryDeleted(categoryId);
        });
}

void Products::afterCategoryDeleted(const QString& deletedId) {
    // The selection has to be cleared before loadProducts below, which reads it at its start. If
    // "7" is deleted while selected, all products load; if "3" is selected, it stays and is loaded
    // again. Calling selectCategory here would start a second product load.
    if (selected_ && *selected_ == deletedId) {
        selected_.reset();
        rebuildRail();
        refreshHeader();
        refreshAddNew();
    }
    loadCategories(true);
    loadProducts(false);
    snack(QStringLiteral("Category deleted"), std::nullopt, std::nullopt, this);
}

ImportProductsDialog* Products::openImport() {
    QPointer<Products> self(this);
    // The returned task ends when both loads have ended, so the dialog can wait for them. self
    // lives in the closure, not in the coroutine's frame, and is therefore read only before the
    // first co_await.
    return showImportProductsDialog(this, deps_, [self]() -> QCoro::Task<void> {
        if (!self) co_return;
        auto products = self->loadProducts(true);
        auto categories = self->loadCategories(true);
        co_await std::move(products);
        co_await std::move(categories);
    });
}

bool Products::eventFilter(QObject* watched, QEvent* event) {
    if (watched == rail_->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* me = static_cast<QMouseEvent*>(event);
            QListWidgetItem* item = rail_->itemAt(me->position().toPoint());
            // Blank space below the rows gives -1, which the timer's handler takes as no row. Only
            // the left button starts the timer, as the right one has its own way to the edit form.
            pressedRow_ = item ? rail_->row(item) : -1;
            if (item && me->button() == Qt::LeftButton) longPress_->start();
        } else if (event->type() == QEvent::MouseButtonRelease || event->type() == QEvent::Leave) {
            if (longPress_->isActive()) longPress_->stop();
        }
    }
    // The events are only observed and passed on, so clicking, selecting and scrolling in the rail
    // work as usual.
    return QWidget::eventFilter(watched, event);
}

}  // namespace kelvora::app
