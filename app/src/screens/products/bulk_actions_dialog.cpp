/*
 * Shows the shop's products in a filterable table where rows can be ticked for a barcode sheet or
 * a change of stock tracking, and edited in place when the user may do so. Loading fills the full
 * list, the filters derive the visible rows from it, and the model and delegate read both straight
 * from the dialog. Selection is kept by entry key, so it survives filtering. Edits and tracking
 * changes go to the server first and replace the local entries only on success. Slow work runs in
 * coroutines that check, after waiting, whether the dialog still exists before touching it.
 */
#include "screens/products/bulk_actions_dialog.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QComboBox>
#include <QCoroSignal>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/common/glossy_button.h"
#include "components/common/spinner.h"
#include "components/common/toast.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/formats/code128.h"
#include "core/session/product_permissions.h"
#include "screens/products/barcode_icons.h"
#include "screens/products/inline_edit_cell.h"
#include "screens/products/label_sheet_export.h"
#include "screens/products/stock_history.h"
#include "services/pos_products.h"
#include "screens/products/product_editor_kit.h"

namespace kelvora::app {

namespace {

const QColor kFailureRed(0xD3, 0x2F, 0x2F);
const QColor kGrey(0x9E, 0x9E, 0x9E);

void failureSnack(QWidget* from, const QString& message) { snack(message, kFailureRed, toastErrorIcon(), from); }

// A product without a barcode can be ticked, as the export can have missing ones generated. A
// barcode that is present must be valid, because one text the encoder refuses fails the whole
// sheet.
bool selectableBarcode(const POSProduct& p) {
    const QString b = p.resolvedBarcode();
    return b.isEmpty() || isValidCode128(b);
}

}  // namespace

// The table's rows: the dialog's visible products.
class BulkProductsModel : public QAbstractTableModel {
  public:
    explicit BulkProductsModel(BulkActionsDialog& d) : QAbstractTableModel(&d), d_(d) {}

    // The table is flat: Qt asks for the children of a cell by passing a valid parent, and the
    // answer has to be zero.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : d_.visibleCount(); }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : BulkActionsDialog::ColumnCount;
    }

    QVariant headerData(int section, Qt::Orientation o, int role) const override {
        if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
        // The first heading is blank because the header's tick box is laid over it. The names must
        // stay in the order of the column constants.
        static const QStringList names{QString(), QStringLiteral("Product"), QStringLiteral("Category"),
                                       QStringLiteral("Barcode"), QStringLiteral("Stock"), QStringLiteral("Qty")};
        return names.value(section);
    }

    // A tick cell is disabled when its barcode rules the product out. Editing needs an editable
    // product, and the category cell also needs at least one category to choose from. The quantity
    // cell is not marked editable, since a click on it opens the stock dialog instead.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid()) return Qt::NoItemFlags;
        const BulkActionsDialog::Entry& e = d_.visibleEntry(index.row());
        Qt::ItemFlags f = Qt::ItemIsEnabled;
        if (index.column() == BulkActionsDialog::TickColumn) {
            if (d_.isSelectable(e.key)) f |= Qt::ItemIsUserCheckable;
            else f &= ~Qt::ItemIsEnabled;
        }
        if (d_.editable(e.product)) {
            if (index.column() == BulkActionsDialog::NameColumn || index.column() == BulkActionsDialog::BarcodeColumn)
                f |= Qt::ItemIsEditable;
            if (index.column() == BulkActionsDialog::CategoryColumn && !d_.categories().isEmpty()) f |= Qt::ItemIsEditable;
        }
        return f;
    }

    QVariant data(const QModelIndex& index, int role) const override {
        // The row is checked against the current count as well, because an index may be older than
        // the latest filtering.
        if (!index.isValid() || index.row() >= d_.visibleCount()) return {};
        const BulkActionsDialog::Entry& e = d_.visibleEntry(index.row());
        const POSProduct& p = e.product;
        const bool edit = d_.editable(p);
        switch (index.column()) {
            case BulkActionsDialog::TickColumn:
                if (role == Qt::CheckStateRole) return d_.isSelected(e.key) ? Qt::Checked : Qt::Unchecked;
                return {};
            case BulkActionsDialog::NameColumn:
                if (role == Qt::DisplayRole || role == Qt::EditRole) return p.name;
                return {};
            case BulkActionsDialog::CategoryColumn: {
                // A category id that is not in the loaded list counts as unknown, just like no
                // category. It is greyed only while editing, where it marks a cell that can still
                // be filled.
                const bool known = p.categoryId && d_.categoryNames_.contains(*p.categoryId);
                if (role == Qt::DisplayRole) return d_.categoryName(p);
                if (role == Qt::ForegroundRole && edit && !d_.categories().isEmpty() && !known) return kGrey;
                return {};
            }
            case BulkActionsDialog::BarcodeColumn: {
                const QString barcode = p.resolvedBarcode();
                const bool selectable = d_.isSelectable(e.key);
                if (role == Qt::EditRole) return barcode;
                if (role == Qt::DisplayRole) {
                    // While editing, an invalid barcode is shown as it is, in red, so that the
                    // user can correct it. Otherwise the cell only says that the barcode is
                    // invalid, in grey.
                    if (edit) return barcode.isEmpty() ? QStringLiteral("No barcode") : barcode;
                    if (barcode.isEmpty()) return QStringLiteral("No barcode");
                    return selectable ? barcode : QStringLiteral("Invalid barcode");
                }
                if (role == Qt::ForegroundRole) {
                    if (barcode.isEmpty()) return kGrey;
                    if (!selectable) return edit ? kFailureRed : kGrey;
                }
                return {};
            }
            case BulkActionsDialog::StockColumn:
                if (role == Qt::DisplayRole) return d_.stockLabel(p);
                return {};
            case BulkActionsDialog::QtyColumn:
                // The pencil appears under the same conditions that let a click open the stock
                // dialog: the product is editable and its stock is tracked.
                if (role == Qt::DisplayRole)
                    return d_.tracksStock(p) ? QString::number(p.resolvedStockQuantity()) + (edit ? QStringLiteral("  ✎") : QString())
                                             : QStringLiteral("—");
                if (role == Qt::ForegroundRole && edit && d_.tracksStock(p)) return QColor(0x0D, 0x66, 0x46);
                if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
                return {};
            default: return {};
        }
    }

    // Accepts ticks only. The text and category cells save through saveProduct, because their
    // result is known only once the server has answered. No dataChanged is sent here, as
    // setSelected already has the rows redrawn.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (index.column() != BulkActionsDialog::TickColumn || role != Qt::CheckStateRole) return false;
        d_.setSelected(index.row(), value.toInt() == Qt::Checked);
        return true;
    }

    // For changes in which rows exist, such as a new filter result. A reset makes the view drop
    // its open editors, so changes of content use rowsChanged instead.
    void reset() {
        beginResetModel();
        endResetModel();
    }
    // Announces all visible cells as changed while leaving the rows in place. An empty table has
    // no valid corner cells to name, hence the check.
    void rowsChanged() {
        if (rowCount() > 0) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }

  private:
    BulkActionsDialog& d_;
};

namespace {

// The inline editors of the name, barcode and category cells.
class BulkEditDelegate : public QStyledItemDelegate {
  public:
    BulkEditDelegate(BulkActionsDialog& d, QObject* parent) : QStyledItemDelegate(parent), d_(d) {}

    // Builds either a category list or an inline text field. Both remember the product's id and
    // not its row, since filtering may move the row before the save starts. Both also hold the
    // dialog through a QPointer, which turns null if the dialog is destroyed first.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
        const int row = index.row();
        const BulkActionsDialog::Entry& e = d_.visibleEntry(row);
        const QString id = e.product.id.value_or(QString());
        if (index.column() == BulkActionsDialog::CategoryColumn) {
            auto* box = new QComboBox(parent);
            // A category without an id is left out, as there would be nothing to store on the
            // product.
            for (const POSCategory& c : d_.categories())
                if (c.id) box->addItem(c.name, *c.id);
            // An unknown category gives -1, which leaves the box without a choice and shows the
            // category's name as placeholder text.
            const int at = e.product.categoryId ? box->findData(*e.product.categoryId) : -1;
            box->setCurrentIndex(at);
            if (at < 0) box->setPlaceholderText(d_.categoryName(e.product));
            QPointer<BulkActionsDialog> dialog(&d_);
            const std::optional<QString> current = e.product.categoryId;
            // The activated signal comes from the user's choice and not from setCurrentIndex, so
            // opening the editor saves nothing. Picking the current category again is ignored.
            QObject::connect(box, qOverload<int>(&QComboBox::activated), box, [dialog, box, id, current](int i) {
                const QString picked = box->itemData(i).toString();
                if (!dialog || (current && *current == picked)) return;
                BulkActionsDialog::Edit edit;
                edit.categoryId = picked;
                dialog->saveProduct(id, edit);
            });
            return box;
        }
        const bool barcode = index.column() == BulkActionsDialog::BarcodeColumn;
        const QString value = barcode ? e.product.resolvedBarcode() : e.product.name;
        QPointer<BulkActionsDialog> dialog(&d_);
        // The captured values belong to the lambda object, so they are read only before the first
        // wait. saveProduct takes the id and the edit by value and therefore does not need them
        // afterwards.
        auto commit = [dialog, id, barcode](QString text) -> QCoro::Task<bool> {
            if (!dialog) co_return false;
            BulkActionsDialog::Edit edit;
            if (barcode) edit.barcode = text;
            else edit.name = text;
            auto save = dialog->saveProduct(id, edit);
            co_return co_await std::move(save);
        };
        std::optional<QColor> color;
        if (barcode && !d_.isSelectable(e.key)) color = kFailureRed;
        auto* cell = new InlineEditCell(value, commit, barcode ? QStringLiteral("No barcode") : QString(), color, parent);
        // The view gives focus to the editor widget, and the proxy passes it on to the text field
        // inside.
        cell->setFocusProxy(cell->field());
        // Without its own background the cell's painted text would show through behind the field.
        cell->setAutoFillBackground(true);
        // The editor goes once its commit has ended; the row then shows the product as it stands.
        auto* self = const_cast<BulkEditDelegate*>(this);
        // closeEditor is a signal and this method is const, hence the cast. Using the delegate as
        // context drops the connection when the delegate goes.
        QObject::connect(cell, &InlineEditCell::committed, self, [self, cell] { emit self->closeEditor(cell); });
        return cell;
    }

    // Deliberately empty. The view calls this again for an open editor when its row changes, and
    // filling in the value then would overwrite what the user is typing.
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    // Empty because the editors save on their own through saveProduct; the default would also try
    // to write through the model's setData.
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override {
        editor->setGeometry(option.rect);
    }

  private:
    BulkActionsDialog& d_;
};

}  // namespace

// Builds all widgets once and leaves loading for later. After this, refreshControls alone decides
// what is shown or enabled, so it runs at the end, when every widget it touches exists.
BulkActionsDialog::BulkActionsDialog(CatalogueDeps deps, QWidget* parent)
    : QDialog(parent), deps_(std::move(deps)), alive_(std::make_shared<bool>(true)) {
    setObjectName(QStringLiteral("bulkActionsDialog"));
    setWindowTitle(QStringLiteral("Bulk Actions"));
    setModal(true);
    mayEdit_ = ProductPermissions::canUpdateProduct(deps_.auth.currentSession());
    setStyleSheet(QStringLiteral("#bulkActionsDialog { background: white; }"));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 16, 24, 16);
    outer->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Bulk Actions"), this);
    title->setStyleSheet(QStringLiteral("font-size: 24pt; font-weight: 700;"));
    header->addWidget(title);
    header->addStretch(1);
    // Without the permission the switch is not created and bulkSwitch_ stays null, which is why
    // its other uses check the pointer.
    if (mayEdit_) {
        header->addWidget(new QLabel(QStringLiteral("Bulk Edit"), this));
        bulkSwitch_ = new QCheckBox(this);
        bulkSwitch_->setAccessibleName(QStringLiteral("Bulk Edit"));
        bulkSwitch_->setStyleSheet(QStringLiteral("QCheckBox::indicator { width: 36px; height: 20px; }"));
        header->addWidget(bulkSwitch_);
        connect(bulkSwitch_, &QCheckBox::toggled, this, [this](bool on) { setBulkEdit(on); });
    }
    close_ = new QToolButton(this);
    close_->setText(QStringLiteral("✕"));
    close_->setToolTip(QStringLiteral("Close"));
    close_->setAutoRaise(true);
    close_->setFixedSize(36, 36);
    connect(close_, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(close_);
    outer->addLayout(header);

    auto* filters = new QHBoxLayout;
    filters->setSpacing(12);
    search_ = new QLineEdit(this);
    search_->setAccessibleName(QStringLiteral("Search products"));
    search_->setPlaceholderText(QStringLiteral("Name or barcode"));
    search_->setClearButtonEnabled(true);
    search_->addAction(searchIcon(QColor(0x75, 0x75, 0x75)), QLineEdit::LeadingPosition);
    search_->setFixedWidth(300);
    search_->setMinimumHeight(40);
    filters->addWidget(search_);
    categoryBox_ = new QComboBox(this);
    categoryBox_->setAccessibleName(QStringLiteral("Category"));
    categoryBox_->setFixedWidth(220);
    categoryBox_->setMinimumHeight(40);
    // The empty data means no category filter. This entry must stay first, as reloading removes
    // everything behind it and falls back to it.
    categoryBox_->addItem(QStringLiteral("All categories"), QString());
    filters->addWidget(categoryBox_);
    stockBox_ = new QComboBox(this);
    stockBox_->setAccessibleName(QStringLiteral("Stock"));
    stockBox_->setFixedWidth(190);
    stockBox_->setMinimumHeight(40);
    stockBox_->addItem(QStringLiteral("All stock"), int(StockFilter::all));
    stockBox_->addItem(QStringLiteral("In stock"), int(StockFilter::inStock));
    stockBox_->addItem(QStringLiteral("Low stock"), int(StockFilter::lowStock));
    stockBox_->addItem(QStringLiteral("Out of stock"), int(StockFilter::outOfStock));
    stockBox_->addItem(QStringLiteral("Untracked"), int(StockFilter::untracked));
    filters->addWidget(stockBox_);
    count_ = new QLabel(this);
    count_->setStyleSheet(QStringLiteral("color: #616161;"));
    filters->addWidget(count_);
    filters->addStretch(1);
    outer->addLayout(filters);

    searchTimer_ = new QTimer(this);
    searchTimer_->setSingleShot(true);
    searchTimer_->setInterval(kSearchDelayMs);
    // Each keystroke restarts the single-shot timer, so the list is filtered once after typing
    // pauses. searchText_ takes the new text only then, so a filter change in the meantime still
    // uses the previous search.
    connect(search_, &QLineEdit::textChanged, this, [this] { searchTimer_->start(); });
    connect(searchTimer_, &QTimer::timeout, this, [this] {
        searchText_ = search_->text();
        applyFilters();
    });
    // Connected after the fixed entries were added: the first entry changes the current index, and
    // applyFilters would then run before the model exists.
    connect(categoryBox_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        categoryFilter_ = categoryBox_->currentData().toString();
        applyFilters();
    });
    connect(stockBox_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] {
        stockFilter_ = StockFilter(stockBox_->currentData().toInt());
        applyFilters();
    });

    body_ = new QStackedWidget(this);
    auto* loadingPage = new QWidget(body_);
    auto* lp = new QVBoxLayout(loadingPage);
    lp->addStretch(1);
    lp->addWidget(new Spinner(32, 3, loadingPage), 0, Qt::AlignCenter);
    lp->addStretch(1);
    // The order in which pages are added matters, because refreshControls picks them by number: 0
    // is loading, 1 the error and 2 the table.
    body_->addWidget(loadingPage);
    auto* errorPage = new QWidget(body_);
    auto* ep = new QVBoxLayout(errorPage);
    ep->addStretch(1);
    error_ = new QLabel(errorPage);
    error_->setAlignment(Qt::AlignCenter);
    ep->addWidget(error_);
    retry_ = new QPushButton(QStringLiteral("Try again"), errorPage);
    ep->addWidget(retry_, 0, Qt::AlignCenter);
    ep->addStretch(1);
    connect(retry_, &QPushButton::clicked, this, [this] { loadProducts(); });
    body_->addWidget(errorPage);

    table_ = new QTableView(body_);
    table_->setObjectName(QStringLiteral("bulkTable"));
    model_ = new BulkProductsModel(*this);
    table_->setModel(model_);
    table_->setItemDelegate(new BulkEditDelegate(*this, table_));
    table_->setAlternatingRowColors(true);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    // Any trigger may open an editor, so the model's flags alone decide which cells can be edited.
    table_->setEditTriggers(QAbstractItemView::AllEditTriggers);
    table_->setShowGrid(false);
    table_->verticalHeader()->setVisible(false);
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(56);
    table_->horizontalHeader()->setFixedHeight(52);
    table_->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setStyleSheet(QStringLiteral("QTableView { border: 1px solid #EEEEEE; border-radius: 12px; alternate-background-color: #F7FAF8; }"
                                         "QHeaderView::section { background: #F5F5F5; border: none; font-weight: 600; padding-left: 8px; }"));
    // The tick box is a plain child of the header and takes no part in its layout, so it has to be
    // moved by hand whenever columns are resized or the table scrolls sideways.
    headerTick_ = new QCheckBox(table_->horizontalHeader());
    headerTick_->setTristate(true);
    headerTick_->setAccessibleName(QStringLiteral("Select visible products"));
    // Listens to clicked, which only the user causes. refreshControls sets the box's state itself,
    // and a signal that also fires for that would toggle the selection again.
    connect(headerTick_, &QCheckBox::clicked, this, [this] { toggleHeaderTick(); });
    connect(table_->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { placeHeaderTick(); });
    table_->viewport()->installEventFilter(this);
    connect(table_->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeHeaderTick(); });
    // The conditions are tested at the time of the click, since the edit switch or the product may
    // have changed since the row was drawn.
    connect(table_, &QTableView::clicked, this, [this](const QModelIndex& index) {
        if (index.column() == QtyColumn && editable(visibleEntry(index.row()).product) &&
            tracksStock(visibleEntry(index.row()).product))
            adjustStock(index.row());
    });
    empty_ = new QLabel(QStringLiteral("No matching products"), table_->viewport());
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setStyleSheet(QStringLiteral("color: #757575;"));
    empty_->setVisible(false);
    body_->addWidget(table_);
    outer->addWidget(body_, 1);

    auto* footer = new QHBoxLayout;
    selectedLine_ = new QLabel(this);
    footer->addWidget(selectedLine_);
    clear_ = new QPushButton(QStringLiteral("Clear selection"), this);
    clear_->setFlat(true);
    connect(clear_, &QPushButton::clicked, this, [this] { clearSelection(); });
    footer->addWidget(clear_);
    footer->addStretch(1);
    tracking_ = new QToolButton(this);
    tracking_->setText(QStringLiteral("Stock tracking"));
    tracking_->setToolTip(QStringLiteral("Change stock tracking for selected products"));
    tracking_->setPopupMode(QToolButton::InstantPopup);
    tracking_->setMinimumHeight(40);
    tracking_->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid #0D6646; border-radius: 8px; padding: 6px 14px; color: #0D6646; }"
                                            "QToolButton:disabled { border-color: #BDBDBD; color: #9E9E9E; }"));
    auto* menu = new QMenu(tracking_);
    const QList<std::pair<QString, QString>> modes{{QStringLiteral("inherit"), QStringLiteral("Use license default")},
                                                    {QStringLiteral("track"), QStringLiteral("Always track stock")},
                                                    {QStringLiteral("ignore"), QStringLiteral("Ignore stock")}};
    for (const auto& [mode, text] : modes) {
        QAction* a = menu->addAction(text);
        a->setData(mode);
        // The copy of mode gives each menu entry its own value after the loop variable is gone.
        connect(a, &QAction::triggered, this, [this, mode = mode] { setStockTracking(mode); });
    }
    tracking_->setMenu(menu);
    footer->addWidget(tracking_);
    generate_ = new GlossyButton(QStringLiteral("Generate Barcode"), this);
    generate_->setIcon(barcodeIcon(Qt::white));
    generate_->setVariant(GlossyButtonVariant::primary);
    generate_->setAction([this] { exportPdf(); });
    footer->addWidget(generate_);
    outer->addLayout(footer);

    // Follows the window the dialog was opened from: a window of 1600 x 900 gives 1440 x 792.
    // Without a parent a fixed size is used.
    if (QWidget* window = parent ? parent->window() : nullptr) {
        resize(int(window->width() * 0.9), int(window->height() * 0.88));
    } else {
        resize(1200, 760);
    }
    refreshControls();
    // Loading starts from the event loop, after the constructor has returned, so a caller can
    // connect to loaded() before it is emitted.
    QTimer::singleShot(0, this, [this] { loadProducts(); });
}

// Coroutines still waiting hold their own share of this flag. It therefore outlives the dialog and
// tells them to stop before they touch its members.
BulkActionsDialog::~BulkActionsDialog() {
    *alive_ = false;
    // The table and its model read this dialog: they go while it is still whole.
    searchTimer_->stop();
    table_->viewport()->removeEventFilter(this);
    delete table_;
    delete model_;
}

// The product's own mode wins, and any other mode follows the shop's setting. That setting counts
// only as the text "true"; a JSON boolean or a missing value means untracked.
bool BulkActionsDialog::tracksStock(const POSProduct& p) const {
    if (p.inventoryMode == QStringLiteral("track")) return true;
    if (p.inventoryMode == QStringLiteral("ignore")) return false;
    const QJsonValue v = deps_.configs.value(QStringLiteral("inventory_enabled_by_default"));
    return v.isString() && v.toString() == QStringLiteral("true");
}

QString BulkActionsDialog::stockLabel(const POSProduct& p) const {
    if (!tracksStock(p)) return QStringLiteral("Untracked");
    // Tested before low stock, so a count of 0 reads "Out of stock" even when it is also below the
    // product's low mark.
    if (p.resolvedStockQuantity() < 1) return QStringLiteral("Out of stock");
    if (p.isLowStock()) return QStringLiteral("Low stock");
    return QStringLiteral("In stock");
}

QString BulkActionsDialog::categoryName(const POSProduct& p) const {
    if (p.categoryId && categoryNames_.contains(*p.categoryId)) return categoryNames_.value(*p.categoryId);
    return QStringLiteral("Uncategorized");
}

// The id is required because saveProduct finds the product by it.
bool BulkActionsDialog::editable(const POSProduct& p) const { return mayEdit_ && bulkEdit_ && p.id.has_value(); }

void BulkActionsDialog::setBulkEdit(bool on) {
    if (QWidget* focused = focusWidget()) focused->clearFocus();  // commits an open inline edit
    bulkEdit_ = on;
    if (bulkSwitch_ && bulkSwitch_->isChecked() != on) {
        // Keeps the switch from sending toggled, which would call this method a second time.
        const QSignalBlocker block(bulkSwitch_);
        bulkSwitch_->setChecked(on);
    }
    // Editability is part of the cells' flags, colours and texts, so the visible rows have to be
    // redrawn.
    model_->rowsChanged();
    refreshControls();
}

// Each entry gets a new number that is not used again, so a key kept from an earlier list cannot
// match a different product. Products need not have an id, which is why the selection relies on
// keys.
int BulkActionsDialog::addEntry(POSProduct product) {
    const int key = nextKey_++;
    all_.append({key, std::move(product)});
    return key;
}

int BulkActionsDialog::indexOfId(const QString& id) const {
    for (int i = 0; i < all_.size(); ++i)
        if (all_[i].product.id && *all_[i].product.id == id) return i;
    return -1;
}

// Replaces the whole list and drops the selection. Data and filters are swapped without a wait in
// between, so the view is not asked to draw a half-built state. loaded() is emitted after failure
// as well as success, but not when the dialog has gone.
QCoro::Task<void> BulkActionsDialog::loadProducts() {
    const std::shared_ptr<bool> alive = alive_;
    loading_ = true;
    // The label's text doubles as the error state: an empty text means no error, and
    // refreshControls chooses the page by it.
    error_->clear();
    refreshControls();
    std::optional<QList<POSProduct>> products;
    std::optional<QList<POSCategory>> categories;
    try {
        // Both tasks are created before the first is awaited, so the two requests can overlap.
        auto productsTask = deps_.cache.getProducts();
        auto categoriesTask = deps_.cache.getCategories();
        products = co_await std::move(productsTask);
        categories = co_await std::move(categoriesTask);
    } catch (const std::exception&) {
        // Clearing one of the two results is enough, because the check below needs both.
        products.reset();
    }
    // Comes before any member is used, as the dialog may have been closed and destroyed during the
    // wait.
    if (!*alive) co_return;
    if (!products || !categories) {
        error_->setText(QStringLiteral("Products could not be loaded."));
        loading_ = false;
        refreshControls();
        emit loaded();
        co_return;
    }
    all_.clear();
    for (POSProduct& p : *products) addEntry(std::move(p));
    categories_ = *categories;
    categoryNames_.clear();
    {
        // Removing entries can change the current index, and the connected handler would then
        // filter with the category list only partly rebuilt.
        const QSignalBlocker block(categoryBox_);
        const QString keep = categoryFilter_;
        while (categoryBox_->count() > 1) categoryBox_->removeItem(1);
        for (const POSCategory& c : categories_) {
            if (!c.id) continue;
            categoryNames_.insert(*c.id, c.name);
            categoryBox_->addItem(c.name, *c.id);
        }
        // Keeps the chosen category across a reload. If it no longer exists, findData gives -1,
        // max turns that into 0, and the filter is reset to "All categories".
        const int at = categoryBox_->findData(keep);
        categoryBox_->setCurrentIndex(std::max(0, at));
        categoryFilter_ = categoryBox_->currentData().toString();
    }
    // Has to come before applyFilters, whose refresh counts the selectable products.
    rebuildSelectable();
    selected_.clear();
    loading_ = false;
    applyFilters();
    emit loaded();
}

void BulkActionsDialog::rebuildSelectable() {
    selectable_.clear();
    for (const Entry& e : all_)
        if (selectableBarcode(e.product)) selectable_.insert(e.key);
}

// Rebuilds the visible rows as positions in all_, so they are valid only until all_ is next
// rebuilt. A product has to pass category, search and stock filter together. The search ignores
// case and matches any part of the name or barcode. Ticks are left alone, so products that become
// hidden stay selected.
void BulkActionsDialog::applyFilters() {
    const QString query = searchText_.trimmed().toLower();
    visible_.clear();
    for (int i = 0; i < all_.size(); ++i) {
        const POSProduct& p = all_[i].product;
        // A product without a category compares as empty text and so drops out as soon as a
        // category is chosen.
        if (!categoryFilter_.isEmpty() && p.categoryId.value_or(QString()) != categoryFilter_) continue;
        if (!query.isEmpty() && !p.name.toLower().contains(query) && !p.resolvedBarcode().toLower().contains(query)) continue;
        const bool tracks = tracksStock(p);
        const qint64 count = p.resolvedStockQuantity();
        bool pass = true;
        switch (stockFilter_) {
            case StockFilter::all: break;
            // The four stock choices do not overlap. A tracked count of 0 appears only under out
            // of stock, and a low count of 2 only under low stock, not under in stock.
            case StockFilter::inStock: pass = tracks && count > 0 && !p.isLowStock(); break;
            case StockFilter::lowStock: pass = tracks && count > 0 && p.isLowStock(); break;
            case StockFilter::outOfStock: pass = tracks && count < 1; break;
            case StockFilter::untracked: pass = !tracks; break;
        }
        if (pass) visible_.append(i);
    }
    model_->reset();
    refreshControls();
}

void BulkActionsDialog::setSelected(int visibleRow, bool on) {
    if (visibleRow < 0 || visibleRow >= visible_.size()) return;
    const int key = visibleEntry(visibleRow).key;
    // Repeats the model's rule for tick cells, so that no unsuitable barcode gets into the
    // selection by another path.
    if (!selectable_.contains(key)) return;
    if (on) selected_.insert(key);
    else selected_.remove(key);
    // Redraws all rows but does not filter again, so the ticked row keeps its place.
    model_->rowsChanged();
    refreshControls();
}

// Works only on rows that are visible and selectable; ticks on hidden products stay as they are.
// With 3 of 5 such rows ticked the first press ticks all 5, and the next one clears them. The
// result comes from the selection and not from the box's own state, which Qt has already advanced
// by the time of the click.
void BulkActionsDialog::toggleHeaderTick() {
    QList<int> keys;
    for (int i : visible_)
        if (selectable_.contains(all_[i].key)) keys << all_[i].key;
    const bool allSelected = !keys.isEmpty() && std::all_of(keys.begin(), keys.end(), [this](int k) { return selected_.contains(k); });
    for (int k : keys) {
        if (allSelected) selected_.remove(k);
        else selected_.insert(k);
    }
    model_->rowsChanged();
    refreshControls();
}

// Also clears ticks on products the current filter hides.
void BulkActionsDialog::clearSelection() {
    selected_.clear();
    model_->rowsChanged();
    refreshControls();
}

// The result follows the order of the full list, not the order of ticking, and includes ticked
// products that are filtered out. It holds copies, so a later reload does not affect an export in
// progress.
QList<POSProduct> BulkActionsDialog::selectedProducts() const {
    QList<POSProduct> out;
    for (const Entry& e : all_)
        if (selected_.contains(e.key)) out << e.product;
    return out;
}

// The one place where widgets are brought in line with the state. Call it after changing the
// selection, the filters, or the loading, exporting or tracking flags. While an export or a
// tracking change runs, closing, clearing and a second action are disabled.
void BulkActionsDialog::refreshControls() {
    const bool busy = exporting_ || updatingTracking_;
    body_->setCurrentIndex(loading_ ? 0 : (!error_->text().isEmpty() ? 1 : 2));
    count_->setText(QString::number(visible_.size()) + QStringLiteral(" products · ") + QString::number(selectable_.size()) +
                    QStringLiteral(" selectable"));
    selectedLine_->setText(QString::number(selected_.size()) + QStringLiteral(" selected"));
    clear_->setVisible(!selected_.isEmpty());
    clear_->setEnabled(!busy);
    if (bulkSwitch_) bulkSwitch_->setEnabled(!busy);
    close_->setEnabled(!busy);
    tracking_->setVisible(bulkEdit_ && mayEdit_);
    tracking_->setEnabled(!selected_.isEmpty() && !loading_ && !busy);
    generate_->setLoading(exporting_);
    generate_->setEnabled(!selected_.isEmpty() && !loading_ && !busy);
    // The action is taken away as well as the button being disabled, so nothing is left to run
    // while there is no selection or other work is in progress.
    if (!selected_.isEmpty() && !loading_ && !busy) generate_->setAction([this] { exportPdf(); });
    else generate_->setAction({});

    // The header box reflects visible selectable rows only. With 5 such rows, 0 ticked shows it
    // empty, 5 ticked and anything between partial. Without any such row it is empty and disabled.
    int selectableVisible = 0, selectedVisible = 0;
    for (int i : visible_) {
        if (!selectable_.contains(all_[i].key)) continue;
        ++selectableVisible;
        if (selected_.contains(all_[i].key)) ++selectedVisible;
    }
    headerTick_->setEnabled(selectableVisible > 0);
    headerTick_->setCheckState(selectedVisible == 0 ? Qt::Unchecked
                                                    : (selectedVisible == selectableVisible ? Qt::Checked : Qt::PartiallyChecked));
    // Shown only for a finished load without an error. Otherwise an empty list would be reported
    // as no matches while products are still on their way.
    empty_->setVisible(!loading_ && error_->text().isEmpty() && visible_.isEmpty());
    if (empty_->isVisible()) empty_->setGeometry(0, 0, table_->viewport()->width(), 80);
    emit stateChanged();
}

// Shares the width 4 : 2 : 2 : 2 between name, category, barcode and stock, and gives the quantity
// the remainder, so integer rounding leaves no gap. A width of 1164 gives 52, 400, 200, 200, 200
// and 112. Below 860 the columns stop shrinking and the table scrolls sideways.
void BulkActionsDialog::layoutColumns() {
    QHeaderView* h = table_->horizontalHeader();
    const int total = std::max(860, table_->viewport()->width());
    const int rest = total - 52 - 12;
    h->resizeSection(TickColumn, 52);
    h->resizeSection(NameColumn, rest * 4 / 11);
    h->resizeSection(CategoryColumn, rest * 2 / 11);
    h->resizeSection(BarcodeColumn, rest * 2 / 11);
    h->resizeSection(StockColumn, rest * 2 / 11);
    h->resizeSection(QtyColumn, rest - rest * 4 / 11 - 3 * (rest * 2 / 11) + 12);  // 12 px right inset
    placeHeaderTick();
}

void BulkActionsDialog::placeHeaderTick() {
    QHeaderView* h = table_->horizontalHeader();
    const QSize hint = headerTick_->sizeHint();
    // The section's viewport position already includes sideways scrolling. A box 20 pixels wide
    // sits 16 pixels into the 52 pixel column.
    headerTick_->move(h->sectionViewportPosition(TickColumn) + (52 - hint.width()) / 2, (h->height() - hint.height()) / 2);
    headerTick_->resize(hint);
}

bool BulkActionsDialog::eventFilter(QObject* watched, QEvent* event) {
    // Postponed until the resize has been dealt with, since changing column widths can show or
    // hide a scroll bar and so resize the viewport again. With the dialog as context, the call is
    // dropped if the dialog goes first.
    if (watched == table_->viewport() && event->type() == QEvent::Resize) QTimer::singleShot(0, this, [this] { layoutColumns(); });
    return QDialog::eventFilter(watched, event);
}

void BulkActionsDialog::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    layoutColumns();
}

void BulkActionsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    layoutColumns();
}

// Returns the message to show, or nothing when the edit may be saved. Only fields set in the edit
// are checked. An empty barcode is allowed, as it removes the code from the product.
std::optional<QString> BulkActionsDialog::validateEdit(const POSProduct& product, const Edit& edit) const {
    if (edit.name && edit.name->isEmpty()) return QStringLiteral("Product name cannot be empty");
    if (edit.barcode && !edit.barcode->isEmpty()) {
        if (!isValidCode128(*edit.barcode)) return QStringLiteral("Barcode contains unsupported characters");
        // Compares with the whole list, including products hidden by the filter, but not with the
        // product itself. The comparison is exact, so "ab1" and "AB1" are different barcodes.
        for (const Entry& e : all_) {
            if (e.product.id == product.id) continue;
            if (e.product.resolvedBarcode() == *edit.barcode) return QStringLiteral("Barcode already used by ") + e.product.name;
        }
    }
    return std::nullopt;
}

// Shared by inline edits, the category list and the stock dialog. It validates, sends the changed
// product to the server and updates the local entry only after success, so a failed save leaves
// the list as it was. The answer is false when the product is gone, the edit is refused or the
// request fails.
QCoro::Task<bool> BulkActionsDialog::saveProduct(QString productId, Edit edit) {
    const std::shared_ptr<bool> alive = alive_;
    const int at = indexOfId(productId);
    if (at < 0) co_return false;
    const POSProduct before = all_[at].product;
    // Remembered for after the wait. If the list has been reloaded by then, no entry has this key,
    // replaceProducts changes nothing and the newly loaded data stands.
    const int oldKey = all_[at].key;
    if (const auto problem = validateEdit(before, edit)) {
        failureSnack(this, *problem);
        co_return false;
    }
    POSProduct changed = before;
    if (edit.barcode) changed.metadata.insert(QStringLiteral("barcode"), *edit.barcode);
    if (edit.stock) changed.metadata.insert(QStringLiteral("stock"), *edit.stock);
    if (edit.name) changed.name = *edit.name;
    if (edit.categoryId) changed.categoryId = *edit.categoryId;

    QJsonObject body = changed.toJson();
    if (edit.adjustment) {
        const QJsonObject payload = edit.adjustment->toPayload();
        // Inserted into the finished body, so a field of the adjustment replaces one of the same
        // name from the product.
        for (auto it = payload.begin(); it != payload.end(); ++it) body.insert(it.key(), it.value());
    } else {
        // The count stays the server's: the cached one would undo sales made since the load.
        body.remove(QStringLiteral("stock"));
    }
    bool ok = false;
    try {
        // Lives in the coroutine's frame, so it stays valid until the request has been answered.
        PosProducts client(deps_.server, &deps_.cache, deps_.licenseNumber());
        auto update = client.updateProduct(productId, body);
        ok = (co_await std::move(update)).has_value();
    } catch (const std::exception&) {
        ok = false;
    }
    // The server's result is still reported, but without a message or an update of a dialog that
    // no longer exists.
    if (!*alive) co_return ok;
    if (!ok) {
        failureSnack(this, QStringLiteral("Could not save ") + before.name);
        co_return false;
    }
    replaceProducts({{oldKey, changed}});
    // The first field found decides the word. The callers here change one thing at a time, and
    // what remains is a stock adjustment.
    const QString word = edit.name ? QStringLiteral("Name")
                         : edit.categoryId ? QStringLiteral("Category")
                         : edit.barcode ? QStringLiteral("Barcode")
                                        : QStringLiteral("Quantity");
    snack(word + QStringLiteral(" updated · ") + changed.name, std::nullopt, std::nullopt, this);
    co_return true;
}

// Swaps in new versions of products at their old places, so the positions in visible_ stay valid.
// Each gets a new key, and its tick moves along if the new barcode is still selectable. Pairs
// whose old key is no longer in the list are skipped.
void BulkActionsDialog::replaceProducts(const QList<std::pair<int, POSProduct>>& pairs) {
    for (const auto& [oldKey, product] : pairs) {
        for (Entry& e : all_) {
            if (e.key != oldKey) continue;
            const int newKey = nextKey_++;
            // Has to be read before the old key is removed from the selection below.
            const bool wasSelected = selected_.contains(oldKey);
            e.key = newKey;
            e.product = product;
            selectable_.remove(oldKey);
            selected_.remove(oldKey);
            if (selectableBarcode(product)) {
                selectable_.insert(newKey);
                if (wasSelected) selected_.insert(newKey);
            }
            break;
        }
    }
    // The filters are not applied again: an edited product stays in view even if it no longer
    // matches, until the next filtering.
    model_->rowsChanged();
    refreshControls();
}

QCoro::Task<void> BulkActionsDialog::adjustStock(int row) {
    const std::shared_ptr<bool> alive = alive_;
    if (row < 0 || row >= visible_.size()) co_return;
    // A copy, because the row may stand for another product, or the list may be reloaded, while
    // the dialog for the new count is open.
    const POSProduct product = visibleEntry(row).product;
    if (!product.id) co_return;
    auto ask = showStockAdjustDialog(this, product.resolvedStockQuantity(), product.name);
    const std::optional<StockAdjustmentResult> result = co_await std::move(ask);
    if (!result || !*alive) co_return;
    Edit edit;
    // The new count goes into the local product for display, while the adjustment supplies what is
    // sent to the server.
    edit.stock = result->count;
    edit.adjustment = *result;
    auto save = saveProduct(*product.id, edit);
    co_await std::move(save);
}

// Sends one request for all ticked products that have an id and do not use the mode yet. The
// changed copies are prepared in advance but put into the list only after the server has accepted,
// so a failure needs no undoing.
QCoro::Task<void> BulkActionsDialog::setStockTracking(QString mode) {
    const std::shared_ptr<bool> alive = alive_;
    if (selected_.isEmpty() || loading_ || exporting_ || updatingTracking_) co_return;
    QList<std::pair<int, POSProduct>> targets;
    QStringList ids;
    for (const Entry& e : all_) {
        if (!selected_.contains(e.key) || !e.product.id || e.product.inventoryMode == mode) continue;
        POSProduct copy = e.product;
        copy.inventoryMode = mode;
        targets.append({e.key, copy});
        ids << *e.product.id;
    }
    if (targets.isEmpty()) {
        snack(QStringLiteral("Selected products already use this setting"), std::nullopt, toastInfoIcon(), this);
        co_return;
    }
    // Set before the wait, so the controls are locked and a second call returns at the guard
    // above.
    updatingTracking_ = true;
    refreshControls();
    std::optional<QString> failure;
    try {
        PosProducts client(deps_.server, &deps_.cache, deps_.licenseNumber());
        auto call = client.setInventoryMode(ids, mode);
        co_await std::move(call);
    } catch (const UserFacingError& e) {
        failure = e.message();
    } catch (const std::exception&) {
        failure = QStringLiteral("Could not update stock tracking");
    }
    if (!*alive) co_return;
    // Cleared before either branch refreshes the controls, as they would stay locked otherwise. On
    // success that refresh happens inside replaceProducts.
    updatingTracking_ = false;
    if (failure) {
        refreshControls();
        failureSnack(this, QStringLiteral("Stock tracking was not changed: ") + *failure);
        co_return;
    }
    replaceProducts(targets);
    const int n = int(targets.size());
    snack(QStringLiteral("Stock tracking updated for ") + QString::number(n) + QLatin1Char(' ') +
              (n == 1 ? QStringLiteral("product") : QStringLiteral("products")),
          std::nullopt, std::nullopt, this);
}

// Runs the label export for the ticked products and keeps the dialog locked while it works. The
// client and the export's dependencies live in this coroutine's frame, so they last for the whole
// run. An empty selection, a running export or a shop that is not retail ends it at once.
QCoro::Task<void> BulkActionsDialog::exportPdf() {
    const std::shared_ptr<bool> alive = alive_;
    if (exporting_ || selected_.isEmpty() || !shopIsRetail(deps_.configs)) co_return;
    PosProducts client(deps_.server, &deps_.cache, deps_.licenseNumber());
    QPointer<BulkActionsDialog> self(this);
    LabelSheetExportDeps exportDeps{client, deps_.main, deps_.configs, deps_.fileDialogs, {}, {}, {}};
    // The export may call this while the dialog is already being torn down, so it goes through a
    // QPointer instead of capturing the dialog directly.
    exportDeps.setExporting = [self](bool on) {
        if (!self) return;
        self->exporting_ = on;
        self->refreshControls();
    };
    exporting_ = true;  // a second press while the options are open does nothing
    auto run = exportLabelSheet(this, exportDeps, selectedProducts());
    const LabelSheetOutcome outcome = co_await std::move(run);
    if (!*alive) co_return;
    // Reset here regardless of the outcome, so the controls are released even when the export was
    // cancelled.
    exporting_ = false;
    refreshControls();
    // Generated barcodes are not in the local list yet, so it is loaded again, which also clears
    // the ticks. Without generated codes the list and the selection stay.
    if (outcome.saved && outcome.generatedMissing) {
        auto reload = loadProducts();
        co_await std::move(reload);
    }
}

QCoro::Task<void> showBulkActionsDialog(QWidget* parent, CatalogueDeps deps) {
    if (!shopIsRetail(deps.configs)) co_return;
    // The parent can destroy the dialog before this coroutine resumes. The QPointer then turns
    // null and the deletion below is skipped.
    QPointer<BulkActionsDialog> dialog = new BulkActionsDialog(std::move(deps), parent);
    dialog->open();
    co_await qCoro(dialog.data(), &QDialog::finished);
    // Deleted through the event loop and not directly, because the code resumes in response to the
    // dialog's own finished signal.
    if (dialog) dialog->deleteLater();
}

}  // namespace kelvora::app
