/*
 * Builds a reorder worklist from one loaded report. load() awaits the caller's loader, moves the
 * answer into report_ and calls showReport(), which rebuilds the tiles and lets refreshRows() pick
 * the row numbers that pass filter_ and the search text. The model holds only a pointer into
 * report_ plus those numbers, so a new report must be followed at once by refreshRows(). The
 * delegate draws the cells from the model's roles. Page numbers of the two stacked widgets are
 * written as plain integers in several methods and follow the order in which the constructor adds
 * the pages.
 */
#include "screens/reports/stock_report_tab.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "components/common/line_icons.h"
#include "components/widgets/currency.h"
#include "core/errors/user_facing_error.h"
#include "screens/reports/report_frame.h"
#include "screens/reports/sales_dashboard_controller.h"
#include "services/main_db.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

// The weights add up to 18, the divisor written out in fitColumns(), so both change together, and
// their count must stay at the model's seven columns. The last column is given what the others
// leave rather than its own share.
constexpr int kWeights[] = {5, 2, 2, 2, 2, 2, 3};
constexpr int kWindows[] = {7, 30, 90};
// The starting values of salesWindow_ (30) and cover_ (14) have to be in these lists: dayChoices()
// selects the start entry with findData(), which gives -1, and so an empty box, for a value it
// cannot find.
constexpr int kCovers[] = {7, 14, 30};
const QColor kInkGrey{0x42, 0x42, 0x42};
const QColor kFaint{0x9E, 0x9E, 0x9E};

// Takes the amount in minor units; how many of them make one unit comes from the config box on
// each call. With a null box the text falls back to AED and a multiplier of 100.
QString currencyText(qint64 minor, const Box* configs) {
    const qint64 multiplier = configs ? MainDB(*configs).priceMultiplier() : 100;
    const QString code = configs ? MainDB(*configs).currency() : QStringLiteral("AED");
    return code + QLatin1Char(' ') + displayAmount(minor, multiplier);
}

// Two lines per cell: the main text (bold where the model says so, or a brand badge) and a
// smaller grey line under it. The first column is aligned to the start, the others to the end.
class StockRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // save() and restore() bracket the whole method because the view hands the same painter to the
    // next cell; a pen, brush or font left behind would show up there.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        if (option.state & QStyle::State_MouseOver) p->fillRect(option.rect, QColor(0xF7, 0xF8, 0xF7));
        p->setPen(QColor(0xEE, 0xEE, 0xEE));
        p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        // A 52 pixel row leaves 40 after the insets: 18 for the main line, a gap of 2 and 20 for
        // the sub text. The 12 at the sides equals the padding in the header's style sheet, so
        // headings and cells line up.
        const QRect box = option.rect.adjusted(12, 6, -12, -6);
        const Qt::Alignment align = (index.column() == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter;
        const QString main = index.data(Qt::DisplayRole).toString();
        const QString sub = index.data(StockReportModel::SubTextRole).toString();
        const bool bold = index.data(StockReportModel::BoldRole).toBool();
        const QVariant colour = index.data(Qt::ForegroundRole);
        const QFont mainFont = theme::appFont(13, bold ? QFont::Bold : QFont::Normal);
        const int mainHeight = 18;
        const QRect mainRect = sub.isEmpty() ? box : QRect(box.left(), box.top(), box.width(), mainHeight);
        if (index.data(StockReportModel::BadgeRole).toBool()) {
            const QFont badgeFont = theme::appFont(12, QFont::Bold);
            const int w = QFontMetrics(badgeFont).horizontalAdvance(main) + 16;
            QRect badge(0, 0, w, 20);
            // Only the height of this centre point matters: the x of 0 is overwritten by
            // moveRight(), which sets the badge against the right edge. The corner radius of 10 is
            // half its height of 20, hence the round ends.
            badge.moveCenter(QPoint(0, mainRect.center().y()));
            badge.moveRight(mainRect.right());
            p->setPen(Qt::NoPen);
            p->setBrush(theme::kBrand);
            p->drawRoundedRect(badge, 10, 10);
            p->setPen(Qt::white);
            p->setFont(badgeFont);
            p->drawText(badge, Qt::AlignCenter, main);
        } else {
            p->setFont(mainFont);
            // An invalid variant is the model's way of saying no special colour.
            p->setPen(colour.isValid() ? colour.value<QColor>() : QColor(theme::kInk));
            p->drawText(mainRect, align, QFontMetrics(mainFont).elidedText(main, Qt::ElideRight, mainRect.width()));
        }
        if (!sub.isEmpty()) {
            const QFont subFont = theme::appFont(11);
            p->setFont(subFont);
            p->setPen(QColor(0x75, 0x75, 0x75));
            const QRect subRect(box.left(), box.top() + mainHeight + 2, box.width(), box.height() - mainHeight - 2);
            p->drawText(subRect, (align & Qt::AlignHorizontal_Mask) | Qt::AlignTop,
                        QFontMetrics(subFont).elidedText(sub, Qt::ElideRight, subRect.width()));
        }
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {100, 52}; }
};

// The array is taken by reference with its length, so a list of any size other than three does not
// compile. The number itself is stored as item data, and the signal handlers read it from there
// instead of parsing the label.
QComboBox* dayChoices(const QString& suffix, const int (&values)[3], int current, QWidget* parent) {
    auto* box = new QComboBox(parent);
    for (int v : values) box->addItem(QString::number(v) + suffix, v);
    box->setCurrentIndex(box->findData(current));
    box->setMinimumWidth(150);
    return box;
}

QWidget* labelled(const QString& label, QWidget* field, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* h = new QHBoxLayout(box);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto* text = new QLabel(label, box);
    text->setFont(theme::appFont(13, QFont::DemiBold));
    text->setStyleSheet(QStringLiteral("color: #616161;"));
    h->addWidget(text);
    h->addWidget(field);
    return box;
}

// Shows valueWidget when one is given, else value as a label. The text is kept in the valueText
// property in both cases, so that tileValues() can read a tile without knowing how it is drawn.
QWidget* summaryTile(const QString& label, const QString& value, QWidget* valueWidget) {
    auto* tile = new QFrame;
    tile->setObjectName(QStringLiteral("stockTile"));
    tile->setStyleSheet(QStringLiteral("#stockTile { background: white; border: 1px solid #E6E8E6; border-radius: 14px; }"));
    auto* column = new QVBoxLayout(tile);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    auto* caption = new QLabel(label, tile);
    caption->setFont(theme::appFont(13, QFont::DemiBold));
    caption->setStyleSheet(QStringLiteral("color: #616161;"));
    column->addWidget(caption);
    if (valueWidget) {
        column->addWidget(valueWidget);
    } else {
        auto* v = new QLabel(value, tile);
        v->setFont(theme::appFont(22, QFont::Bold));
        v->setStyleSheet(QStringLiteral("color: #1A1C1B;"));
        column->addWidget(v);
    }
    tile->setProperty("valueText", value);
    return tile;
}

// 36 device pixels at a ratio of 2 give an 18 by 18 drawing area, and the coordinates below are in
// those units. The ratio has to be set before the painter is opened.
QIcon searchIcon() {
    QPixmap pixmap(36, 36);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme::kGrey700, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawEllipse(QRectF(3, 3, 9, 9));
    p.drawLine(QPointF(10.8, 10.8), QPointF(15, 15));
    return QIcon(pixmap);
}

// Handed to ResponsiveGrid as its rule for the column count: 1000 gives 5, 999 gives 3, 599 gives
// 2.
int tileColumns(int width) { return width >= 1000 ? 5 : width >= 600 ? 3 : 2; }

}  // namespace

StockReportModel::StockReportModel(const Box* configs, QObject* parent) : QAbstractTableModel(parent), configs_(configs) {}

// The report is not copied: the caller keeps it alive and must call this again whenever its items
// change. The rows are positions in report->items in display order, and each must be in range,
// since data() indexes with them directly. The reset brackets make the view drop what it knew of
// the old rows.
void StockReportModel::setReport(const StockReport* report, QList<int> rows) {
    beginResetModel();
    report_ = report;
    rows_ = std::move(rows);
    endResetModel();
}

int StockReportModel::rowCount(const QModelIndex& parent) const { return parent.isValid() || !report_ ? 0 : static_cast<int>(rows_.size()); }

QVariant StockReportModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue((section == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
    if (role != Qt::DisplayRole) return {};
    switch (section) {
        case 0: return QStringLiteral("Product");
        case 1: return QStringLiteral("Stock");
        // The day count is the loaded report's own, not the drop-down's, so the heading describes
        // the figures under it.
        case 2: return QStringLiteral("Sold (") + QString::number(report_ ? report_->days : 0) + QStringLiteral(" d)");
        case 3: return QStringLiteral("Per day");
        case 4: return QStringLiteral("Days left");
        case 5: return QStringLiteral("Reorder");
        case 6: return QStringLiteral("Last purchase");
        default: return {};
    }
}

// Answers from the row's StockReportItem, reached in two steps: the view row picks a number from
// rows_, and that number picks the item. With rows_ at {4, 0}, view row 0 shows items[4]. The same
// thresholds recur across the roles, so a change to one cell can touch its text, sub text, colour
// and badge.
QVariant StockReportModel::data(const QModelIndex& index, int role) const {
    if (!report_ || !index.isValid() || index.row() >= rows_.size()) return {};
    const StockReportItem& item = report_->items[rows_[index.row()]];
    const int column = index.column();
    switch (role) {
        case Qt::DisplayRole:
            switch (column) {
                case 0: return item.displayName();
                case 1: return QString::number(item.stock);
                case 2: return QString::number(item.soldInPeriod);
                case 3: return reports::perDayText(item.dailyAverage);
                case 4: return reports::daysLeftText(item.daysLeft);
                case 5: return item.suggestedReorder < 1 ? QStringLiteral("\u2014") : QString::number(item.suggestedReorder);
                case 6: return item.lastPurchaseCost ? currencyText(*item.lastPurchaseCost, configs_) : QStringLiteral("\u2014");
                default: return {};
            }
        case SubTextRole:
            switch (column) {
                case 0: return item.category;
                case 1: return item.minStockAlert > 0 ? QStringLiteral("alert ") + QString::number(item.minStockAlert) : QString();
                // Goods on the way are mentioned only beside an actual suggestion; a dash stays
                // alone even when onOrder is above 0.
                case 5: return item.suggestedReorder >= 1 && item.onOrder > 0 ? QString::number(item.onOrder) + QStringLiteral(" on order") : QString();
                // join() puts the dot only between two parts, so a missing vendor or date leaves
                // no stray separator. The fixed English locale keeps month names, as in 5 Mar, the
                // same on every system language.
                case 6: {
                    if (!item.lastPurchaseCost) return QString();
                    QStringList parts;
                    if (!item.lastVendor.isEmpty()) parts << item.lastVendor;
                    if (item.lastPurchasedAt)
                        parts << QLocale(QLocale::English, QLocale::UnitedStates).toString(item.lastPurchasedAt->date(), QStringLiteral("d MMM"));
                    return parts.join(QStringLiteral(" \u00B7 "));
                }
                default: return QString();
            }
        // An empty QVariant leaves the delegate on its normal ink colour. The stock column always
        // sets a colour, with grey for any status other than out and low.
        case Qt::ForegroundRole:
            switch (column) {
                case 1:
                    if (item.status == QLatin1String("out")) return reports::kLossRed;
                    if (item.status == QLatin1String("low")) return reports::kAmber;
                    return kInkGrey;
                case 4: return reports::daysLeftWarns(item.daysLeft) ? QVariant(reports::kAmber) : QVariant();
                case 5: return item.suggestedReorder < 1 ? QVariant(kFaint) : QVariant();
                case 6: return item.lastPurchaseCost ? QVariant() : QVariant(kFaint);
                default: return {};
            }
        case BadgeRole: return column == 5 && item.suggestedReorder >= 1;
        case BoldRole: return column == 0 || column == 1;
        default: return {};
    }
}

StockReportTab::StockReportTab(Loader loader, const Box* configs, QWidget* parent)
    : QWidget(parent), loader_(std::move(loader)), configs_(configs) {
    setObjectName(QStringLiteral("stockReportTab"));
    setStyleSheet(QStringLiteral("#stockReportTab { background: #F6F7F6; }"));
    // A plain QWidget subclass does not paint its style sheet background without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 20);
    column->setSpacing(16);

    auto* toolbar = new QHBoxLayout;
    toolbar->setSpacing(16);
    window_ = dayChoices(QStringLiteral(" days"), kWindows, salesWindow_, this);
    window_->setObjectName(QStringLiteral("stockSalesWindow"));
    coverBox_ = dayChoices(QStringLiteral(" days of sales"), kCovers, cover_, this);
    coverBox_->setObjectName(QStringLiteral("stockCover"));
    toolbar->addWidget(labelled(QStringLiteral("Sales from the last"), window_, this));
    toolbar->addWidget(labelled(QStringLiteral("Reorder to cover"), coverBox_, this));
    auto* refresh = new QToolButton(this);
    refresh->setObjectName(QStringLiteral("stockRefresh"));
    refresh->setToolTip(QStringLiteral("Refresh"));
    refresh->setIcon(lineIcon(LineIcon::Refresh, theme::kInk, 20));
    refresh->setAutoRaise(true);
    toolbar->addWidget(refresh);
    toolbar->addStretch(1);
    column->addLayout(toolbar);
    // activated fires only for a pick by the user, so the setCurrentIndex() inside the setters
    // does not call back into them.
    connect(window_, &QComboBox::activated, this, [this](int i) { setSalesWindow(window_->itemData(i).toInt()); });
    connect(coverBox_, &QComboBox::activated, this, [this](int i) { setCover(coverBox_->itemData(i).toInt()); });
    connect(refresh, &QToolButton::clicked, this, &StockReportTab::reload);

    // Pages by number: 0 loading, 1 failed, 2 content. load(), showReport() and failureText() rely
    // on that order.
    states_ = new QStackedWidget(this);
    states_->addWidget(report_states::loading());
    failedPage_ = new QWidget;
    auto* failedColumn = new QVBoxLayout(failedPage_);
    failedColumn->setContentsMargins(0, 40, 0, 40);
    failedColumn->setSpacing(12);
    failureLabel_ = new QLabel(failedPage_);
    failureLabel_->setObjectName(QStringLiteral("reportFailureText"));
    failureLabel_->setAlignment(Qt::AlignCenter);
    failureLabel_->setWordWrap(true);
    failureLabel_->setFont(theme::appFont(14));
    failedColumn->addWidget(failureLabel_);
    auto* retry = new QPushButton(QStringLiteral("Retry"), failedPage_);
    retry->setObjectName(QStringLiteral("reportRetry"));
    retry->setStyleSheet(theme::brandButtonStyle());
    retry->setMinimumWidth(120);
    connect(retry, &QPushButton::clicked, this, &StockReportTab::reload);
    failedColumn->addWidget(retry, 0, Qt::AlignCenter);
    failedColumn->addStretch(1);
    states_->addWidget(failedPage_);

    auto* content = new QWidget;
    auto* contentColumn = new QVBoxLayout(content);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    contentColumn->setSpacing(16);
    tilesHolder_ = new QWidget(content);
    tilesLayout_ = new QVBoxLayout(tilesHolder_);
    tilesLayout_->setContentsMargins(0, 0, 0, 0);
    contentColumn->addWidget(tilesHolder_);

    auto* card = new QFrame(content);
    card->setObjectName(QStringLiteral("stockCard"));
    card->setStyleSheet(QStringLiteral("#stockCard { background: white; border: 1px solid #E6E8E6; border-radius: 14px; }"));
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(0, 12, 0, 0);
    cardColumn->setSpacing(0);
    auto* filters = new QHBoxLayout;
    filters->setContentsMargins(16, 0, 16, 12);
    filters->setSpacing(8);
    // The order must follow the numeric values of StockFilter, because setFilter() compares a
    // chip's position with the enum value.
    for (reports::StockFilter f : {reports::StockFilter::reorder, reports::StockFilter::low, reports::StockFilter::out,
                                   reports::StockFilter::all}) {
        auto* chip = new QPushButton(reports::stockFilterLabel(f), card);
        chip->setCheckable(true);
        chip->setChecked(f == filter_);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setStyleSheet(QStringLiteral(
            "QPushButton { border: 1px solid #E0E0E0; border-radius: 16px; padding: 6px 14px; background: white; color: #1A1C1B;"
            " font-weight: 600; } QPushButton:checked { background: rgba(13,102,70,0.10); color: #0D6646;"
            " border-color: rgba(13,102,70,0.35); }"));
        connect(chip, &QPushButton::clicked, this, [this, f] { setFilter(f); });
        chips_ << chip;
        filters->addWidget(chip);
    }
    filters->addStretch(1);
    search_ = new QLineEdit(card);
    search_->setObjectName(QStringLiteral("stockSearch"));
    search_->setPlaceholderText(QStringLiteral("Search product, category or vendor"));
    search_->setFixedWidth(260);
    search_->addAction(searchIcon(), QLineEdit::LeadingPosition);
    connect(search_, &QLineEdit::textChanged, this, [this] { refreshRows(); });
    filters->addWidget(search_);
    cardColumn->addLayout(filters);
    auto* line = new QFrame(card);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #E6E8E6;"));
    cardColumn->addWidget(line);

    // Page 0 is the table, page 1 the empty text.
    tableOrEmpty_ = new QStackedWidget(card);
    model_ = new StockReportModel(configs_, this);
    table_ = new QTableView(tableOrEmpty_);
    table_->setObjectName(QStringLiteral("stockTable"));
    table_->setModel(model_);
    // A view does not take ownership of its delegate, so the table is named as parent; the model
    // belongs to the tab.
    table_->setItemDelegate(new StockRowDelegate(table_));
    table_->setShowGrid(false);
    table_->setFrameShape(QFrame::NoFrame);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->setMouseTracking(true);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->verticalHeader()->setDefaultSectionSize(52);
    table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table_->horizontalHeader()->setHighlightSections(false);
    table_->horizontalHeader()->setStyleSheet(QStringLiteral(
        "QHeaderView::section { background: #F5F6F5; color: #757575; border: none; padding: 8px 12px; font-weight: 700;"
        " font-size: 12px; }"));
    table_->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    tableOrEmpty_->addWidget(table_);
    empty_ = report_states::emptyText({}, tableOrEmpty_);
    empty_->setMinimumHeight(120);
    tableOrEmpty_->addWidget(empty_);
    cardColumn->addWidget(tableOrEmpty_, 1);
    contentColumn->addWidget(card, 1);
    states_->addWidget(content);
    column->addWidget(states_, 1);

    // Last, because load() runs straight away up to its first suspension and already needs
    // states_. A loader that answers without suspending is finished before the constructor
    // returns, ahead of any connection to loadSettled.
    load();
}

// Moves the box first, so a call from code shows the same as a pick by hand. An unchanged value
// ends there without a load; Refresh is the way to load the same settings again.
void StockReportTab::setSalesWindow(int days) {
    window_->setCurrentIndex(window_->findData(days));
    if (days == salesWindow_) return;
    salesWindow_ = days;
    reload();
}

void StockReportTab::setCover(int days) {
    coverBox_->setCurrentIndex(coverBox_->findData(days));
    if (days == cover_) return;
    cover_ = days;
    reload();
}

void StockReportTab::setFilter(reports::StockFilter filter) {
    filter_ = filter;
    // Every chip is set, including the clicked one: a click on the active chip has just unchecked
    // it, and this checks it again.
    for (int i = 0; i < chips_.size(); ++i) chips_[i]->setChecked(i == static_cast<int>(filter));
    refreshRows();
}

void StockReportTab::setSearch(const QString& text) { search_->setText(text); }

void StockReportTab::reload() { load(); }

bool StockReportTab::isLoading() const { return loading_; }
QString StockReportTab::failureText() const { return states_->currentIndex() == 1 ? failureLabel_->text() : QString(); }

// Runs as a detached coroutine whose task the callers drop. Say loads 1 and 2 overlap: when 1
// answers, ticket_ is already 2, so its report or error is ignored and the page stays as load 2
// has it, while settled_ and loadSettled still count it.
QCoro::Task<void> StockReportTab::load() {
    // Only the latest load is shown: an answer to an earlier one is dropped when it arrives.
    const int ticket = ++ticket_;
    loading_ = true;
    states_->setCurrentIndex(0);
    // The tab can be destroyed while the loader is waiting. self turns null then, and the check
    // after the co_await has to come before any member is touched.
    QPointer<StockReportTab> self(this);
    std::optional<StockReport> report;
    QString failure;
    // Calling the loader inside the try also covers one that throws before it returns a task.
    // Handlers are tried in order, so the specific type stands first. In either case report stays
    // empty, which is what marks the failure below.
    try {
        QCoro::Task<StockReport> task = loader_(salesWindow_, cover_);
        report = co_await std::move(task);
    } catch (const UserFacingError& e) {
        failure = e.message();
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    ++settled_;
    if (ticket == ticket_) {
        loading_ = false;
        if (report) {
            // The model still points at report_ with the row numbers of the old items.
            // showReport() resets it, so nothing that lets the event loop run may come in between.
            report_ = std::move(report);
            showReport();
        } else {
            failureLabel_->setText(reportFailureText(failure));
            states_->setCurrentIndex(1);
        }
    }
    emit loadSettled();
}

void StockReportTab::showReport() {
    if (tiles_) {
        tilesLayout_->removeWidget(tiles_);
        delete tiles_;
    }
    tiles_ = new ResponsiveGrid(tileColumns, 12, tilesHolder_);
    const StockReportSummary& s = report_->summary;
    tiles_->addCell(summaryTile(QStringLiteral("Products tracked"), QString::number(s.tracked), nullptr));
    tiles_->addCell(summaryTile(QStringLiteral("Needs reorder"), QString::number(s.needsReorder), nullptr));
    tiles_->addCell(summaryTile(QStringLiteral("Low stock"), QString::number(s.lowStock), nullptr));
    tiles_->addCell(summaryTile(QStringLiteral("Out of stock"), QString::number(s.outOfStock), nullptr));
    auto* value = new Currency(configs_);
    value->setFontSize(22);
    value->setSignSize(18);
    value->setFontWeight(QFont::Bold);
    // Set before summaryTile() is called, as amountText() is read there for the valueText
    // property.
    value->setAmount(s.stockValue);
    tiles_->addCell(summaryTile(QStringLiteral("Stock value at cost"), value->amountText(), value));
    tilesLayout_->addWidget(tiles_);
    states_->setCurrentIndex(2);
    refreshRows();
}

// Shared end point of a new report, a filter change and typing in the search field. Before the
// first report it does nothing; the filter and the search text stay where they are and apply when
// the report arrives.
void StockReportTab::refreshRows() {
    if (!report_) return;
    const QList<int> rows = reports::visibleStockRows(report_->items, filter_, search_->text());
    model_->setReport(&*report_, rows);
    if (rows.isEmpty()) {
        empty_->setText(filter_ == reports::StockFilter::reorder ? QStringLiteral("Nothing needs reordering right now")
                                                                 : QStringLiteral("No products match"));
        tableOrEmpty_->setCurrentIndex(1);
    } else {
        tableOrEmpty_->setCurrentIndex(0);
        fitColumns();
    }
}

// Shares the width out by weight in whole pixels. At 1000 the first column gets 1000 * 5 / 18 =
// 277, the next five 111 each, together 832, and the last one the remaining 168, so rounding
// leaves no gap at the right. A viewport under 1000 still gets 1000, and the table scrolls
// sideways.
void StockReportTab::fitColumns() {
    const int available = std::max(1000, table_->viewport()->width());
    int used = 0;
    for (int c = 0; c < 7; ++c) {
        const int w = c == 6 ? available - used : available * kWeights[c] / 18;
        table_->setColumnWidth(c, w);
        used += w;
    }
}

void StockReportTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitColumns();
}

QStringList StockReportTab::tileValues() const {
    QStringList out;
    if (tiles_)
        for (QFrame* tile : tiles_->findChildren<QFrame*>(QStringLiteral("stockTile"))) out << tile->property("valueText").toString();
    return out;
}

QString StockReportTab::emptyText() const {
    return report_ && tableOrEmpty_->currentIndex() == 1 ? empty_->text() : QString();
}

}  // namespace kelvora::app
