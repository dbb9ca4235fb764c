/*
 * Shows the floor: a title bar with actions, a strip of section chips and a grid of table cards
 * for the selected section. The widgets hold no state worth keeping; selected_ and editing_ do,
 * and a change to either, or a signal from the stores or the session, tears down the part
 * concerned and builds it again. rebuild replaces everything, rebuildGrid only the cards. Taps on
 * chips and cards come back here to select a section or to open a dialog or the order panel.
 */
#include "screens/tables/table_management.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include "components/common/form_helpers.h"
#include "components/common/glossy_button.h"
#include "core/session/auth_repository.h"
#include "screens/tables/layout_dialogs.h"
#include "screens/tables/section_chip.h"
#include "screens/tables/table_card.h"
#include "screens/tables/table_icons.h"
#include "services/table_db.h"
#include "services/table_order_db.h"
#include "theme/theme.h"
#include "utils/table_permissions.h"

namespace kelvora::app {
namespace {

GlossyButton* titleAction(const QString& label, tables::FloorIcon icon, std::function<void()> action, QWidget* parent) {
    auto* b = new GlossyButton(label, parent);
    // The label doubles as the object name, so the edit button's name changes with its mode.
    b->setObjectName(label);
    b->setIcon(tables::floorIcon(icon, theme::kBrand, 18));
    b->setVariant(GlossyButtonVariant::outline);
    b->setBackgroundColor(theme::kBrand);
    b->setForegroundColor(theme::kBrand);
    b->setButtonHeight(40);
    b->setHorizontalInset(14);
    b->setAction(std::move(action));
    return b;
}

// Starts a store refresh without waiting for it; its failure is not shown.
template <typename Store>
void refreshQuietly(Store& store) {
    // The lambda captures nothing and takes the store as a parameter, because a coroutine keeps
    // its parameters in its own frame while captures would die with the temporary lambda. Only the
    // pointer is kept, so the store must outlive the refresh. Without the catch-all a failure
    // would stay in a task that nobody awaits.
    [](Store* s) -> QCoro::Task<void> {
        try {
            co_await s->refresh();
        } catch (...) {
        }
    }(&store);
}

}  // namespace

TableManagement::TableManagement(Deps deps, QWidget* parent) : QWidget(parent), deps_(std::move(deps)) {
    setObjectName(QStringLiteral("tableManagement"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("titleBar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(20, 12, 16, 12);
    title_ = new QLabel(QStringLiteral("Table Management"), bar);
    title_->setFont(theme::appFont(22, QFont::Bold));
    title_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInk.name()));
    barLayout->addWidget(title_);
    barLayout->addStretch(1);
    actionsBox_ = new QWidget(bar);
    auto* actions = new QHBoxLayout(actionsBox_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    barLayout->addWidget(actionsBox_);
    outer->addWidget(bar);
    auto* rule = new QFrame(this);
    rule->setFrameShape(QFrame::HLine);
    rule->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kGrey300.name()));
    outer->addWidget(rule);

    auto* body = new QWidget(this);
    bodyLayout_ = new QVBoxLayout(body);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(0);
    outer->addWidget(body, 1);

    // A change of sections or session can alter the chips, the selection or the allowed actions,
    // so it rebuilds everything; tables and orders touch only the cards.
    connect(&deps_.tables, &TableDB::sectionsChanged, this, [this] { rebuild(); });
    connect(&deps_.tables, &TableDB::tablesChanged, this, [this] { rebuildGrid(); });
    connect(&deps_.orders, &TableOrderDB::ordersChanged, this, [this] { rebuildGrid(); });
    connect(&deps_.auth, &AuthRepository::currentSessionChanged, this, [this] { rebuild(); });

    // Shows what the stores hold already. The refreshes start after the signals are connected, so
    // what they bring in reaches the screen through those signals.
    rebuild();
    refreshQuietly(deps_.tables);
    refreshQuietly(deps_.orders);
}

bool TableManagement::isAllowed() const { return TablePermissions::isAllowed(deps_.auth); }

int TableManagement::columnCount() const { return isRectangularPos(this) ? 6 : 5; }

QString TableManagement::emptyText() const { return empty_ ? empty_->text() : QString(); }

// Empties a layout, going into nested ones, but leaves the layout itself in place for reuse.
// takeAt hands over the item, so it is deleted here; a spacer needs nothing more, and for a nested
// layout the item is the layout itself.
void TableManagement::clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Later, not now: the widget may be the one whose press led here.
            w->hide();
            // Takes the widget out of the tree at once, though it lives on until the event loop
            // deletes it. An action or signal handler that is still running in it can therefore
            // finish.
            w->setParent(nullptr);
            w->deleteLater();
        } else if (QLayout* inner = item->layout()) {
            clearLayout(inner);
        }
        delete item;
    }
}

void TableManagement::rebuild() {
    // Losing the permission, for instance when the session changes, also ends editing mode. This
    // has to come before the chips and cards are built, since they take editing_ at construction.
    if (!isAllowed()) editing_ = false;
    // The body goes first because it may move selected_ to another section, and the title bar
    // reads selected_ to decide on "Add Table".
    rebuildBody();
    rebuildTitleBar();
}

void TableManagement::rebuildTitleBar() {
    clearLayout(actionsBox_->layout());
    // The old buttons are already waiting for deletion, so the pointers are cleared even when no
    // new ones follow.
    editAction_ = addSectionAction_ = addTableAction_ = nullptr;
    if (!isAllowed()) return;
    auto* actions = actionsBox_->layout();
    editAction_ = titleAction(editing_ ? QStringLiteral("Finish Editing") : QStringLiteral("Edit Layout"),
                              editing_ ? tables::FloorIcon::Tick : tables::FloorIcon::Pencil,
                              [this] { setEditing(!editing_); }, actionsBox_);
    actions->addWidget(editAction_);
    addSectionAction_ = titleAction(QStringLiteral("Add Section"), tables::FloorIcon::Plus, [this] { openAddSection(); }, actionsBox_);
    actions->addWidget(addSectionAction_);
    if (selected_) {
        addTableAction_ = titleAction(QStringLiteral("Add Table"), tables::FloorIcon::Plus, [this] { openAddTable(); }, actionsBox_);
        actions->addWidget(addTableAction_);
    }
}

void TableManagement::rebuildBody() {
    clearLayout(bodyLayout_);
    // These all point at widgets that clearLayout has just given up. A null grid_ also makes
    // rebuildGrid return early while there are no sections.
    chips_.clear();
    cards_.clear();
    gridHost_ = nullptr;
    grid_ = nullptr;
    empty_ = nullptr;
    createSection_ = nullptr;

    const QList<Section> sections = deps_.tables.getAllSections();
    if (sections.isEmpty()) {
        bodyLayout_->addStretch(1);
        empty_ = new QLabel(QStringLiteral("No sections defined."));
        empty_->setAlignment(Qt::AlignCenter);
        empty_->setFont(theme::appFont(16));
        empty_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kGrey700.name()));
        bodyLayout_->addWidget(empty_);
        if (isAllowed()) {
            createSection_ = new GlossyButton(QStringLiteral("Create Section"));
            createSection_->setBackgroundColor(theme::kBrand);
            createSection_->setAction([this] { openAddSection(); });
            auto* row = new QHBoxLayout;
            row->addStretch(1);
            row->addWidget(createSection_);
            row->addStretch(1);
            bodyLayout_->addSpacing(12);
            bodyLayout_->addLayout(row);
        }
        bodyLayout_->addStretch(1);
        return;
    }

    // The selected section may have been deleted, or nothing may be selected yet; both fall back
    // to the first section. The chips and the grid below rely on selected_ holding a value.
    const bool known = selected_ && std::any_of(sections.cbegin(), sections.cend(),
                                                [&](const Section& s) { return s.id == *selected_; });
    if (!known) selected_ = sections.first().id;

    // The strip of section chips.
    auto* strip = new QScrollArea;
    strip->setFixedHeight(kChipStripHeight);
    strip->setFrameShape(QFrame::NoFrame);
    strip->setWidgetResizable(true);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* chipsHost = new QWidget;
    auto* chipsRow = new QHBoxLayout(chipsHost);
    chipsRow->setContentsMargins(16, 10, 16, 10);
    chipsRow->setSpacing(8);
    for (const Section& s : sections) {
        auto* chip = new SectionChip(s.id, s.name, s.id == *selected_, editing_, chipsHost);
        // The handlers outlive this loop and the list, so they keep their own copy of the id.
        const QString id = s.id;
        connect(chip, &SectionChip::tapped, this, [this, id] { selectSection(id); });
        connect(chip, &SectionChip::editRequested, this, [this, id] { openEditSection(id); });
        chipsRow->addWidget(chip);
        chips_ << chip;
    }
    chipsRow->addStretch(1);
    strip->setWidget(chipsHost);
    bodyLayout_->addWidget(strip);
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kGrey300.name()));
    bodyLayout_->addWidget(divider);

    // The grid of the selected section.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    gridHost_ = new QWidget;
    auto* hostLayout = new QVBoxLayout(gridHost_);
    hostLayout->setContentsMargins(kGridMargin, kGridMargin, kGridMargin, kGridMargin);
    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(kGridGap);
    grid_->setVerticalSpacing(kGridGap);
    hostLayout->addLayout(grid_);
    hostLayout->addStretch(1);
    scroll->setWidget(gridHost_);
    bodyLayout_->addWidget(scroll, 1);
    rebuildGrid();
}

// Goes through all orders for each card, so a grid rebuild costs tables times orders.
int TableManagement::activeOrdersOn(const QString& tableId) const {
    int n = 0;
    for (const TableOrder& o : deps_.orders.getAllOrders()) {
        if (o.tableId == tableId && o.isActive()) ++n;
    }
    return n;
}

// Replaces only the cards and leaves the chips, the title bar and the grid layout in place. It
// records the column count in columns_, which the resize handlers compare with to see whether a
// rebuild is due.
void TableManagement::rebuildGrid() {
    if (!grid_ || !selected_) return;
    clearLayout(grid_);
    cards_.clear();
    columns_ = columnCount();
    // Covers 6 columns, the most that columnCount returns. Going from 6 to 5 must set the last
    // stretch back to 0, or the empty column would keep its share of the width.
    for (int c = 0; c < 6; ++c) grid_->setColumnStretch(c, c < columns_ ? 1 : 0);
    const QList<RestaurantTable> tables = deps_.tables.getTablesBySection(*selected_);
    if (tables.isEmpty()) {
        empty_ = new QLabel(QStringLiteral("No tables in this section."), gridHost_);
        empty_->setAlignment(Qt::AlignCenter);
        empty_->setFont(theme::appFont(15));
        empty_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kGrey700.name()));
        empty_->setMinimumHeight(160);
        grid_->addWidget(empty_, 0, 0, 1, columns_);
        return;
    }
    empty_ = nullptr;
    int at = 0;
    for (const RestaurantTable& t : tables) {
        auto* card = new TableCard(t, activeOrdersOn(t.id), editing_, [this, t] { openTable(t); }, gridHost_);
        // Fills row by row: with 5 columns the seventh table has at = 6 and lands in row 6 / 5 =
        // 1, column 6 % 5 = 1.
        grid_->addWidget(card, at / columns_, at % columns_, Qt::AlignTop);
        cards_ << card;
        ++at;
    }
}

// Takes nullopt as well, as a section dialog may pass it; the rebuild then picks the first section
// if there is one.
void TableManagement::selectSection(const std::optional<QString>& sectionId) {
    selected_ = sectionId;
    rebuild();
}

void TableManagement::setEditing(bool editing) {
    editing_ = editing && isAllowed();
    rebuild();
}

void TableManagement::openAddSection() {
    // The dialog's callback may come after this screen is gone, so it holds a QPointer and checks
    // it instead of capturing this.
    QPointer<TableManagement> self(this);
    // The number of sections goes in where openEditSection passes the display order: with three
    // sections it is 3.
    auto* d = new SectionDialog(deps_.tables, std::nullopt, deps_.tables.getAllSections().size(),
                                [self](std::optional<QString> id) {
                                    if (self) self->selectSection(id);
                                },
                                this);
    dialog_ = d;
    d->open();
}

void TableManagement::openEditSection(const QString& sectionId) {
    if (!editing_) return;
    // Looks the section up again so that the dialog starts from the store's present data. If the
    // id is no longer there, nothing opens.
    for (const Section& s : deps_.tables.getAllSections()) {
        if (s.id != sectionId) continue;
        QPointer<TableManagement> self(this);
        auto* d = new SectionDialog(deps_.tables, s, s.displayOrder,
                                    [self](std::optional<QString> id) {
                                        if (self) self->selectSection(id);
                                    },
                                    this);
        dialog_ = d;
        d->open();
        return;
    }
}

void TableManagement::openAddTable() {
    if (!selected_) {
        floorSnack(this, QStringLiteral("Select a section first"), true);
        return;
    }
    auto* d = new TableDialog(deps_.tables, std::nullopt, *selected_, this);
    dialog_ = d;
    d->open();
}

// The same tap does two things: in editing mode it opens the table's own dialog, otherwise the
// panel for its orders. The permission is read at that moment and handed to the panel.
void TableManagement::openTable(const RestaurantTable& table) {
    if (editing_) {
        auto* d = new TableDialog(deps_.tables, table, table.sectionId, this);
        dialog_ = d;
        d->open();
        return;
    }
    auto* p = new TablePanel({deps_.tables, deps_.orders, deps_.orderClient}, table, isAllowed(), deps_.handoffs, this);
    panel_ = p;
    p->open();
}

// Keeps the event filter on the window this widget is in now. The window can change when the
// widget is given a new parent, so each show and resize checks again and moves the filter. When
// the widget is itself the window, no filter is needed, as resizeEvent already sees the change.
void TableManagement::watchWindow() {
    QWidget* w = window();
    if (w == watchedWindow_) return;
    if (watchedWindow_) watchedWindow_->removeEventFilter(this);
    watchedWindow_ = w;
    if (w && w != this) w->installEventFilter(this);
}

bool TableManagement::eventFilter(QObject* watched, QEvent* event) {
    // Rebuilds only when the column count really changes, not on each step of a resize. The event
    // is passed on, so the window still handles it.
    if (watched == watchedWindow_ && event->type() == QEvent::Resize && columnCount() != columns_) rebuildGrid();
    return QWidget::eventFilter(watched, event);
}

void TableManagement::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    watchWindow();
    // The constructor counted columns before the widget was shown, perhaps outside its final
    // window, so the count is checked again here.
    if (columnCount() != columns_) rebuildGrid();
}

void TableManagement::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    watchWindow();
    if (columnCount() != columns_) rebuildGrid();
}

}  // namespace kelvora::app
