#pragma once

#include <QAbstractListModel>
#include <QAbstractScrollArea>
#include <QCoroTask>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QScopedValueRollback>
#include <QStackedLayout>
#include <QString>
#include <QStyledItemDelegate>
#include <QVariant>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>

#include "components/widgets/product_images.h"
#include "core/async/background_release.h"
#include "core/async/sliced_read.h"
#include "core/async/task_scope.h"
#include "core/async/work_pool.h"
#include "core/records/product_model.h"

class QFontMetrics;
class QLabel;
class QPainter;

namespace kelvora::app {

// The shown products of a sale screen's product list, one row each. The entries (a product with
// its lower-cased search keys) live in a list that the model holds a share of (`keep`); the rows
// only point into it.
template <typename Entry>
class ProductListModel : public QAbstractListModel {
public:
    using Rows = QList<const Entry*>;
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(entries_.size()); }

    QVariant data(const QModelIndex& index, int role) const override {
        const Entry* e = entry(index.row());
        if (!e) return {};
        if (role == Qt::DisplayRole || role == Qt::ToolTipRole) return e->product.name;
        return {};
    }

    // `entries` point into what `keep` holds (or into what the caller keeps alive).
    void setEntries(Rows entries, std::shared_ptr<const void> keep = {}) {
        beginResetModel();
        entries_ = std::move(entries);
        // Perhaps the last share of a store's catalogue: it is let go on a worker.
        releaseInBackground(std::exchange(keep_, std::move(keep)));
        endResetModel();
    }

    const Entry* entry(int row) const { return row >= 0 && row < entries_.size() ? entries_.at(row) : nullptr; }

private:
    Rows entries_;
    std::shared_ptr<const void> keep_;
};

// The card grid the retail and cafeteria product areas share. The cards are all of one size (the
// delegate's) and stand in cells of `gridSize()`, as many across as fit, each card centred across
// the top of its cell; they are placed by arithmetic, so only the rows in view are ever painted
// or hit, whether the list holds twenty products or a quarter of a million. Scrolled by pixel and
// only vertically; no selection and no focus. A card pressed and released with the left button
// is clicked; the card under the mouse is painted hovered and shows the model's tool tip.
class ProductCardGrid : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit ProductCardGrid(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model);
    QAbstractItemModel* model() const { return model_; }
    void setItemDelegate(QAbstractItemDelegate* delegate);
    void setGridSize(const QSize& size);
    QSize gridSize() const { return cell_; }

    int count() const;
    int columns() const;
    // Where the card of `row` is in the viewport; an empty rectangle for no such card.
    QRect visualRect(int row) const;
    // The card at a point of the viewport; -1 for none.
    int rowAt(const QPoint& point) const;
    // Scrolls the least needed to show the whole card of `row`.
    void scrollTo(int row);
    int hoveredRow() const { return hovered_; }
    // Places the cards again for the viewport's size, the model and the cell size.
    void relayout();

signals:
    void clicked(int row);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QSize cardSize() const;
    void setHovered(int row);
    void modelChanged();

    QPointer<QAbstractItemModel> model_;
    QPointer<QAbstractItemDelegate> delegate_;
    QSize cell_{100, 100};
    int pressed_ = -1;
    int hovered_ = -1;
    bool relaying_ = false;
    bool again_ = false;
};

// The card grid of a product list: no frame, scrolled by pixel and only vertically.
ProductCardGrid* makeProductGrid(QWidget* parent, const QString& objectName);

// The page a product list shows when it has nothing: the category mark over `text`, grey, in a
// demi-bold font of `pixelSize`. The label comes back in `label` for later changes of the text.
QWidget* makeEmptyListPage(QWidget* parent, const QString& text, int pixelSize, QLabel** label);

// A card's variants badge when the product has several: the count after a mark of two stacked
// squares, white on a rounded `fill`, its top-left corner at `at`, in the painter's font
// (`metrics`). Nothing for one variant or none.
void paintVariantsBadge(QPainter* p, const QPointF& at, const QFontMetrics& metrics, const QColor& fill, int variants);

// The rows of a product list that a search leaves, the latest request winning. A short list is
// filtered at once; a long one (a store's catalogue) on the work pool, in slices on its threads,
// so that typing never waits for it. The rows of a request that a newer one overtook are never
// shown, and its work stops early; the work ends with its owner and when the app quits.
template <typename Entry>
class LatestProductFilter {
public:
    using Rows = QList<const Entry*>;
    // Whether an entry stays; it only reads (it runs on several threads at once).
    using Match = std::function<bool(const Entry&)>;
    using Show = std::function<void(Rows)>;
    static constexpr qsizetype kOnWorkerFrom = 10000;

    LatestProductFilter() = default;
    LatestProductFilter(const LatestProductFilter&) = delete;
    LatestProductFilter& operator=(const LatestProductFilter&) = delete;
    ~LatestProductFilter() { latest_->fetch_add(1); }  // a filter under way stops

    // The rows of `from` that `match` keeps (all of them without a match), in their order, to
    // `show`: before this returns when they are at hand, else once the work pool has them and no
    // newer request came meanwhile. `from` points into what `keep` holds.
    void run(std::shared_ptr<const void> keep, Rows from, Match match, Show show) {
        const quint64 ticket = latest_->fetch_add(1) + 1;
        if (!match || from.size() < kOnWorkerFrom) {
            pending_ = false;
            if (!match) {
                show(std::move(from));
                return;
            }
            Rows kept;
            for (const Entry* e : std::as_const(from)) {
                if (match(*e)) kept << e;
            }
            show(std::move(kept));
            return;
        }
        pending_ = true;
        scope_.start([&] { return filterOnPool(this, std::move(keep), std::move(from), std::move(match), std::move(show), ticket); });
    }
    // True while the latest request's rows are being made.
    bool isPending() const { return pending_; }

private:
    static QCoro::Task<void> filterOnPool(LatestProductFilter* self, std::shared_ptr<const void> keep, Rows from, Match match,
                                          Show show, quint64 ticket) {
        std::shared_ptr<std::atomic<quint64>> latest = self->latest_;
        // The list's share goes with the work, so that it outlives the work whatever its owner does.
        auto filter = [keep = std::move(keep), from = std::move(from), match = std::move(match), latest, ticket] {
            return readInSlices<const Entry*>(from.size(), [&](qsizetype begin, qsizetype end) {
                Rows kept;
                for (qsizetype i = begin; i < end; ++i) {
                    if ((i - begin) % 4096 == 0 && latest->load(std::memory_order_relaxed) != ticket) return Rows{};
                    const Entry* e = from.at(i);
                    if (match(*e)) kept << e;
                }
                return kept;
            });
        };
        Rows rows;
        try {
            auto filtering = onWorkPool(std::move(filter));
            rows = co_await std::move(filtering);
        } catch (const TaskCancelled&) {
            latest->fetch_add(1);  // the app quits or the owner goes: the work stops
            throw;
        }
        if (latest->load() != ticket) co_return;  // a newer request overtook this one
        self->pending_ = false;
        show(std::move(rows));
    }

    std::shared_ptr<std::atomic<quint64>> latest_ = std::make_shared<std::atomic<quint64>>(0);
    bool pending_ = false;
    // The filters under way: they end with their owner.
    TaskScope scope_;
};

// What the retail product area and the cafeteria category section share: the card grid over a
// stack with the empty page, a tap on a card adding its product, and the grid laid out again
// whenever its width changes. How wide the cells are is each list's own (`placeCells`).
template <typename Entry>
class ProductGridPane : public QWidget {
public:
    ProductGridPane(int columns, std::function<void(const POSProduct&)> onAddProduct, QWidget* parent)
        : QWidget(parent), onAddProduct_(std::move(onAddProduct)), columns_(columns) {}

    void setOnAddProduct(std::function<void(const POSProduct&)> onAddProduct) { onAddProduct_ = std::move(onAddProduct); }
    QList<POSProduct> visibleProducts() const {
        QList<POSProduct> out;
        for (int i = 0; i < model_->rowCount(); ++i) out << model_->entry(i)->product;
        return out;
    }
    int columns() const { return columns_; }
    ProductCardGrid* grid() const { return grid_; }
    QLabel* emptyLabel() const { return empty_; }
    // True while a search of a long list is being worked out (the grid still shows the last).
    bool isFiltering() const { return filter_.isPending(); }

    void tapRow(int row) {
        const Entry* e = model_->entry(row);
        if (!e || !onAddProduct_) return;
        const POSProduct product = e->product;  // the lists may change while the action runs
        onAddProduct_(product);
    }

protected:
    using Rows = QList<const Entry*>;

    // The stack in `holder` and the grid in it, with its model; the caller gives the delegate.
    void makeGrid(QWidget* holder, const QString& objectName) {
        body_ = new QStackedLayout(holder);
        grid_ = makeProductGrid(holder, objectName);
        model_ = new ProductListModel<Entry>(grid_);
    }
    // Paints the cards with `delegate`, again whenever a picture of `images` (if any) arrives.
    void paintCardsWith(QStyledItemDelegate* delegate, ProductImages* images) {
        grid_->setModel(model_);
        grid_->setItemDelegate(delegate);
        if (images) {
            QObject::connect(images, &ProductImages::imageReady, grid_->viewport(), qOverload<>(&QWidget::update));
            QObject::connect(images, &ProductImages::spinnerTick, grid_->viewport(), qOverload<>(&QWidget::update));
        }
        grid_->viewport()->installEventFilter(this);
        QObject::connect(grid_, &ProductCardGrid::clicked, this, [this](int row) { tapRow(row); });
    }
    // The grid and then `emptyPage` (whose text is `empty`) in the stack.
    void addPages(QWidget* emptyPage, QLabel* empty) {
        emptyPage_ = emptyPage;
        empty_ = empty;
        body_->addWidget(grid_);
        body_->addWidget(emptyPage_);
    }
    // Shows the rows of `from` that `match` keeps (all without one): at once for a short list,
    // else when the work pool has them, unless a newer call came meanwhile. `from` points into
    // what `keep` holds. `shown` runs after the rows are shown.
    void showMatching(std::shared_ptr<const void> keep, Rows from, typename LatestProductFilter<Entry>::Match match,
                      std::function<void()> shown = {}) {
        auto held = keep;
        filter_.run(std::move(keep), std::move(from), std::move(match),
                    [this, held = std::move(held), shown = std::move(shown)](Rows rows) {
                        showEntries(std::move(rows), held);
                        if (shown) shown();
                    });
    }
    // Shows `visible` (the empty page when there are none) and lays the grid out again.
    void showEntries(Rows visible, std::shared_ptr<const void> keep) {
        model_->setEntries(std::move(visible), std::move(keep));
        body_->setCurrentWidget(model_->rowCount() ? static_cast<QWidget*>(grid_) : emptyPage_);
        layoutGrid();
    }
    bool showsEmptyPage() const { return body_->currentWidget() == emptyPage_; }

    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        layoutGrid();
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The grid's own width decides the columns; it changes after the list's.
        if (watched == grid_->viewport() && event->type() == QEvent::Resize) layoutGrid();
        return QWidget::eventFilter(watched, event);
    }
    void layoutGrid() {
        if (layingOut_) return;
        const QScopedValueRollback<bool> guard(layingOut_, true);
        placeCells();
        grid_->relayout();
    }
    // Sets the columns, the delegate's cell width and the grid's cell size for the grid's width.
    virtual void placeCells() = 0;

    std::function<void(const POSProduct&)> onAddProduct_;
    int columns_;
    QStackedLayout* body_ = nullptr;
    ProductCardGrid* grid_ = nullptr;
    ProductListModel<Entry>* model_ = nullptr;
    QWidget* emptyPage_ = nullptr;
    QLabel* empty_ = nullptr;

private:
    bool layingOut_ = false;
    // Last: its work ends before the rest of the pane goes.
    LatestProductFilter<Entry> filter_;
};

}  // namespace kelvora::app
