/*
 * Shows one section's restaurant tables as a grid of buttons and reports which was picked, or that
 * the selection is cleared. The constructor draws what the two stores already hold, then load()
 * refreshes both while signals from the stores trigger redraws. Chips and cells are rebuilt from
 * scratch: rebuildSections settles which section is shown and ends in rebuildTables, so a change
 * of section needs just the first. Clicks on a cell, close or clear go through finish(), which
 * closes the sheet with a string that selectTable turns into the caller's callback.
 */
#include "screens/billing/pickers/table_select.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QtDebug>

#include "components/common/modal_sheet.h"
#include "services/table_db.h"
#include "services/table_order_db.h"
#include "theme/text_styles.h"
#include "theme/theme.h"

namespace kelvora::app {
namespace {

const QColor kOrange{0xFB, 0x8C, 0x00};
const QColor kRed{0xE5, 0x39, 0x35};
const QColor kGreen{0x43, 0xA0, 0x47};

// Empties a layout but leaves it usable. Widgets go through deleteLater because a rebuild can run
// inside the clicked signal of a chip that is being removed; deleting that chip at once would pull
// it away under its own signal. Stretches have no widget, so for them just the item is freed.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) w->deleteLater();
        delete item;
    }
}

}  // namespace

// Orders without a table id are skipped, so they count for no table.
int TableSelect::activeOrderCount(const QList<TableOrder>& orders, const QString& tableId) {
    int n = 0;
    for (const TableOrder& o : orders) {
        if (o.tableId && *o.tableId == tableId && o.isActive()) ++n;
    }
    return n;
}

// Reserved is tested first, so a reserved table with 2 active orders is orange although its label
// reads "2 ORDERS".
QColor TableSelect::cellColorFor(const RestaurantTable& table, int activeOrders) {
    if (table.status == TableStatus::Reserved) return kOrange;
    if (activeOrders > 0 || table.status == TableStatus::Occupied) return kRed;
    return kGreen;
}

QString TableSelect::cellLabelFor(const RestaurantTable& table, int activeOrders) {
    if (activeOrders == 0) return tableStatusName(table.status).toUpper();
    return QString::number(activeOrders) + (activeOrders == 1 ? QStringLiteral(" ORDER") : QStringLiteral(" ORDERS"));
}

TableSelect::TableSelect(TableDB& tables, TableOrderDB& orders, QWidget* parent)
    : QWidget(parent), tables_(tables), orders_(orders) {
    setObjectName(QStringLiteral("tableSelect"));
    setFixedSize(600, 500);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 12);
    column->setSpacing(10);
    auto* head = new QHBoxLayout;
    head->addWidget(title(QStringLiteral("Select Table"), theme::kInk, 700, 20));
    head->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("\u2715"));
    close->setObjectName(QStringLiteral("closeButton"));
    close->setFixedSize(34, 34);
    close->setCursor(Qt::PointingHandCursor);
    close->setStyleSheet(QStringLiteral("QPushButton { border: none; font-size: 18px; color: #616161; background: transparent; }"));
    connect(close, &QPushButton::clicked, this, [this] { finish(QString()); });
    close_ = close;
    head->addWidget(close);
    column->addLayout(head);
    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: #E0E0E0;"));
    column->addWidget(divider);
    auto* chipHolder = new QWidget;
    chipRow_ = new QHBoxLayout(chipHolder);
    chipRow_->setContentsMargins(0, 0, 0, 0);
    chipRow_->setSpacing(8);
    auto* chipScroll = new QScrollArea;
    chipScroll->setWidget(chipHolder);
    chipScroll->setWidgetResizable(true);
    chipScroll->setFrameShape(QFrame::NoFrame);
    chipScroll->setFixedHeight(46);
    chipScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    chipScroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: white; }"));
    column->addWidget(chipScroll);
    area_ = new QWidget;
    auto* areaLayout = new QVBoxLayout(area_);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    auto* areaScroll = new QScrollArea;
    areaScroll->setWidget(area_);
    areaScroll->setWidgetResizable(true);
    areaScroll->setFrameShape(QFrame::NoFrame);
    areaScroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: white; }"));
    column->addWidget(areaScroll, 1);
    auto* clear = new QPushButton(QStringLiteral("Clear Selection"));
    clear->setObjectName(QStringLiteral("clearSelection"));
    clear->setCursor(Qt::PointingHandCursor);
    clear->setStyleSheet(QStringLiteral("QPushButton { color: #E53935; border: none; background: transparent;"
                                        " font-weight: 700; font-size: 14px; padding: 8px; }"));
    connect(clear, &QPushButton::clicked, this, [this] { finish(QStringLiteral("clear")); });
    clear_ = clear;
    column->addWidget(clear, 0, Qt::AlignHCenter);

    // A section change may drop the shown section, so it redraws chips and cells; an order change
    // affects just the cells' counts and colours.
    connect(&tables_, &TableDB::sectionsChanged, this, &TableSelect::rebuildSections);
    connect(&orders_, &TableOrderDB::ordersChanged, this, &TableSelect::rebuildTables);
    // Set before the first draw, so that an empty store reads as "Loading tables…" and not as
    // having no sections.
    loading_ = true;
    rebuildSections();
    scope_.start([this] { return load(); });
}

// Each refresh has its own try block, so a failure of one still lets the other run and the picker
// falls back on what the stores hold. The picker can be destroyed while a refresh is suspended, so
// alive is tested after each await before a member is touched again.
QCoro::Task<void> TableSelect::load() {
    const OwnerAlive alive = scope_.watch();
    // The held orders first: the tables' cells count them.
    try {
        co_await orders_.refresh();
    } catch (const std::exception& e) {
        qDebug().noquote() << "Loading the held orders failed:" << e.what();
    }
    if (!alive) co_return;
    try {
        co_await tables_.refresh();
    } catch (const std::exception& e) {
        qDebug().noquote() << "Loading the tables failed:" << e.what();
    }
    if (!alive) co_return;
    // Cleared after failures too; the redraw then replaces a loading text that would otherwise
    // stay when there are still no sections.
    loading_ = false;
    rebuildTables();
}

// Without a sheet from setSheet this does nothing: the widget does not close itself.
void TableSelect::finish(const QString& result) {
    if (sheet_) sheet_->close(result);
}

// An id that no section has is replaced by the first section's during the rebuild.
void TableSelect::showSection(const QString& sectionId) {
    shownSection_ = sectionId;
    rebuildSections();
}

// Redraws the chips and makes shownSection_ valid again before the cells are read by it. With
// sections A and C left after the shown B was removed, A becomes the shown one; with none left the
// id is cleared.
void TableSelect::rebuildSections() {
    clearLayout(chipRow_);
    chips_.clear();
    const QList<Section> sections = tables_.getAllSections();
    if (sections.isEmpty()) {
        shownSection_.clear();
        rebuildTables();
        return;
    }
    bool known = false;
    for (const Section& s : sections) known = known || s.id == shownSection_;
    if (!known) shownSection_ = sections.first().id;
    for (const Section& s : sections) {
        auto* chip = new QPushButton(s.name);
        chip->setObjectName(QStringLiteral("section-") + s.id);
        chip->setCursor(Qt::PointingHandCursor);
        const bool shown = s.id == shownSection_;
        chip->setStyleSheet(shown ? QStringLiteral("QPushButton { background: #0D6646; color: white; border-radius: 16px;"
                                                   " padding: 6px 16px; min-height: 20px; font-weight: 700; border: none; }")
                                  : QStringLiteral("QPushButton { background: #F5F5F5; color: #1A1C1B; border-radius: 16px;"
                                                   " padding: 6px 16px; min-height: 20px; border: 1px solid #E0E0E0; }"));
        // A copy for the click handler, since s refers into a list that ends with this method.
        const QString id = s.id;
        connect(chip, &QPushButton::clicked, this, [this, id] { showSection(id); });
        chips_ << chip;
        chipRow_->addWidget(chip);
    }
    // clearLayout took the previous stretch out as well, so it is added anew to keep the chips to
    // the left.
    chipRow_->addStretch(1);
    rebuildTables();
}

// Replaces the contents of area_ with a grid or one centred message. cells_ is emptied together
// with the layout because it holds bare pointers to the buttons being deleted, and message_ stays
// empty when a grid is shown.
void TableSelect::rebuildTables() {
    QLayout* outer = area_->layout();
    clearLayout(outer);
    cells_.clear();
    message_.clear();
    auto centred = [&](const QString& t) {
        message_ = t;
        auto* l = new QLabel(t);
        l->setTextFormat(Qt::PlainText);
        l->setWordWrap(true);
        l->setAlignment(Qt::AlignCenter);
        l->setStyleSheet(QStringLiteral("color: #616161; font-size: 15px;"));
        outer->addWidget(l);
    };
    if (tables_.getAllSections().isEmpty()) {
        centred(loading_ ? QStringLiteral("Loading tables\u2026")
                         : QStringLiteral("No sections/tables found. Please add them in Table Management."));
        return;
    }
    const QList<RestaurantTable> tables = tables_.getTablesBySection(shownSection_);
    if (tables.isEmpty()) {
        centred(QStringLiteral("No tables in this section"));
        return;
    }
    // Read once per redraw; the count for each cell runs over this same list.
    const QList<TableOrder> orders = orders_.getAllOrders();
    auto* gridHolder = new QWidget;
    auto* grid = new QGridLayout(gridHolder);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(10);
    constexpr int kCellWidth = 128;
    for (int i = 0; i < tables.size(); ++i) {
        const RestaurantTable& t = tables[i];
        const int n = activeOrderCount(orders, t.id);
        const QColor colour = cellColorFor(t, n);
        const QString label = cellLabelFor(t, n);
        auto* cell = new QPushButton;
        cell->setObjectName(QStringLiteral("table-") + t.id);
        cell->setCursor(Qt::PointingHandCursor);
        // The height is 128 / 1.2 cut to 106. Four cells and three gaps take 4 * 128 + 3 * 10 =
        // 542 pixels of the 560 left between the side margins, which leaves 18 for a scroll bar.
        cell->setFixedSize(kCellWidth, int(kCellWidth / 1.2));
        // cellLabel() and cellColor() read these properties back, so they must get the same values
        // as the drawn label and border.
        cell->setProperty("cellLabel", label);
        cell->setProperty("cellColor", colour);
        cell->setStyleSheet(QStringLiteral("QPushButton { background: white; border: 2px solid %1; border-radius: 12px; }")
                                .arg(colour.name()));
        auto* inside = new QVBoxLayout(cell);
        inside->setContentsMargins(6, 8, 6, 8);
        inside->setSpacing(2);
        auto* icon = new QLabel(QStringLiteral("\u25A4"));
        icon->setAlignment(Qt::AlignCenter);
        icon->setStyleSheet(QStringLiteral("color: %1; font-size: 22px; border: none;").arg(colour.name()));
        auto* number = new QLabel(t.tableNumber);
        number->setTextFormat(Qt::PlainText);
        number->setAlignment(Qt::AlignCenter);
        number->setStyleSheet(QStringLiteral("color: #1A1C1B; font-size: 16px; font-weight: 800; border: none;"));
        auto* status = new QLabel(label);
        status->setAlignment(Qt::AlignCenter);
        status->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; font-weight: 700; border: none;").arg(colour.name()));
        // The labels cover much of the button; letting the mouse through makes a click on them
        // reach the cell.
        for (QLabel* l : {icon, number, status}) {
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
            inside->addWidget(l);
        }
        // The handler needs its own copy, as t refers into a local list. The picked table is
        // therefore the record as it was when the cell was drawn.
        const RestaurantTable chosen = t;
        connect(cell, &QPushButton::clicked, this, [this, chosen] {
            // Must be set before finish(), because the closed handler in selectTable reads
            // chosenTable().
            chosen_ = chosen;
            finish(QStringLiteral("table"));
        });
        cells_.append({t.id, cell});
        // Fills row by row: table 5, counted from 0, lands in row 1, column 1.
        grid->addWidget(cell, i / 4, i % 4);
    }
    outer->addWidget(gridHolder);
    // The cast relies on the constructor giving area_ a QVBoxLayout. The stretch keeps a short
    // grid at the top.
    static_cast<QVBoxLayout*>(outer)->addStretch(1);
}

// Finds just the tables of the shown section and gives null for others. The pointer is good until
// the next rebuild, so callers should not keep it.
QAbstractButton* TableSelect::cell(const QString& tableId) const {
    for (const auto& [id, b] : cells_) {
        if (id == tableId) return b;
    }
    return nullptr;
}

QString TableSelect::cellLabel(const QString& tableId) const {
    QAbstractButton* b = cell(tableId);
    return b ? b->property("cellLabel").toString() : QString();
}

// An invalid QColor means that the table has no cell at the moment.
QColor TableSelect::cellColor(const QString& tableId) const {
    QAbstractButton* b = cell(tableId);
    return b ? b->property("cellColor").value<QColor>() : QColor();
}

// Returns the sheet, or null when none could be opened; the picker has no parent at that point, so
// it is deleted here.
ModalSheet* selectTable(QWidget* from, TableDB& tables, TableOrderDB& orders,
                        std::function<void(std::optional<RestaurantTable>)> callback) {
    auto* picker = new TableSelect(tables, orders);
    ModalSheet* sheet = showModalSheet(picker, from, {});
    if (!sheet) {
        delete picker;
        return nullptr;
    }
    picker->setSheet(sheet);
    // The picker is captured as a bare pointer and read when the sheet closes, so it has to live
    // until closed has been delivered. The empty result of the close button matches neither
    // branch, which is how cancelling leaves the caller's selection alone.
    QObject::connect(sheet, &ModalSheet::closed, sheet, [picker, callback](const QString& result) {
        if (!callback) return;
        if (result == QLatin1String("table") && picker->chosenTable()) {
            callback(picker->chosenTable());
        } else if (result == QLatin1String("clear")) {
            callback(std::nullopt);
        }
    });
    return sheet;
}

}  // namespace kelvora::app
