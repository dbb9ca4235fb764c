/*
 * Shows a month's purchases as a table with status chips, a month button and a count line. It
 * loads and changes no purchase itself: presses leave as signals, and the owner answers through
 * show() and setBusy(). Rows are not updated in place; setFilter(), show() and setBusy() change
 * their part of the state and call rebuild(), which throws the body away and makes it anew from
 * purchases_, filter_, loading_, error_ and busy_. Discarded widgets live on until the event loop
 * deletes them, so they are marked "retired" and the lookups at the end skip them.
 */
#include "screens/purchase/purchases_table.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <algorithm>

#include "components/common/line_icons.h"
#include "components/common/spinner.h"
#include "components/widgets/currency.h"
#include "screens/customers/customer_view_parts.h"
#include "screens/purchase/purchase_ui.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

const QLocale kUs(QLocale::English, QLocale::UnitedStates);
// Shares of the six flexible columns, in the order of the titles and of the cells in rowOf(). They
// add up to 14, so with 700 px to divide a 3 takes 150 and a 2 takes 100.
const int kStretch[] = {3, 3, 2, 2, 2, 2};
const QColor kPending{0xF5, 0x7C, 0x00};
const QColor kReceived{0x2E, 0x7D, 0x32};
const QColor kCancelled{0xD3, 0x2F, 0x2F};
// Ties a row widget to its purchase: rowOf() sets the property, eventFilter() and rowWithId() read
// it.
const char* kIdProperty = "purchaseId";

QColor statusColour(PurchaseStatus s) {
    switch (s) {
        case PurchaseStatus::Pending: return kPending;
        case PurchaseStatus::Received: return kReceived;
        case PurchaseStatus::Cancelled: return kCancelled;
    }
    // Reached only by a value outside the three named ones, which gets the pending colour.
    return kPending;
}

QLabel* textCell(const QString& text, int size, int weight, const QColor& colour) {
    auto* l = new QLabel(text);
    l->setFont(theme::appFont(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(colour.name()));
    // A label without text interaction leaves mouse events to its parent, so a click on the text
    // reaches the row.
    l->setTextInteractionFlags(Qt::NoTextInteraction);
    l->setMinimumWidth(0);
    return l;
}

// A label that cuts its text with an ellipsis to the width it is given.
class ElidedLabel : public QLabel {
  public:
    // Sets no text yet; the first resize does, once there is a width to cut to. The tooltip
    // carries the whole text.
    ElidedLabel(const QString& text, int size, int weight) : full_(text) {
        setFont(theme::appFont(size, weight));
        setToolTip(text);
        setMinimumWidth(0);
        // Ignored lets the layout make the label narrower than its text; otherwise a long vendor
        // name would widen its column and break the alignment with the header.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

  protected:
    void resizeEvent(QResizeEvent* e) override {
        QLabel::resizeEvent(e);
        // Cuts from full_ each time, since text() may already be shortened and could not grow back
        // when the column widens.
        setText(fontMetrics().elidedText(full_, Qt::ElideRight, width()));
    }

  private:
    QString full_;
};

// One row of the seven cells: six sharing the width 3:3:2:2:2:2, then the fixed actions cell.
QHBoxLayout* columnsRow(QWidget* row, QWidget* const cells[6], QWidget* actions, int actionsWidth) {
    // The header and the rows both come through here with the same margins, spacing and actions
    // width, which is what keeps their columns in line.
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(16, 8, 16, 8);
    h->setSpacing(12);
    for (int i = 0; i < 6; ++i) h->addWidget(cells[i], kStretch[i]);
    actions->setFixedWidth(actionsWidth);
    h->addWidget(actions);
    return h;
}

// A small calendar: a rounded frame, its top band and two rings.
QIcon calendarIcon(const QColor& colour) {
    QPixmap pm(36, 36);
    pm.setDevicePixelRatio(2);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.6));
    p.drawRoundedRect(QRectF(2.5, 4, 13, 12), 2, 2);
    p.drawLine(QPointF(2.5, 8), QPointF(15.5, 8));
    p.drawLine(QPointF(6, 2), QPointF(6, 5.5));
    p.drawLine(QPointF(12, 2), QPointF(12, 5.5));
    return QIcon(pm);
}

}  // namespace

namespace purchase_texts {

// The singular is for exactly one: "0 stock purchases", "1 stock purchase", "2 stock purchases".
QString countLine(qsizetype shown) {
    return QString::number(shown) + QStringLiteral(" stock ") + (shown == 1 ? QStringLiteral("purchase") : QStringLiteral("purchases"));
}

// Converts to local time before taking the day: 23:30 UTC on 31 March reads "01 Apr 2024" two
// hours east. The fixed locale keeps month names English on every system.
QString date(const QDateTime& createdAt) { return kUs.toString(createdAt.toLocalTime().date(), QStringLiteral("dd MMM yyyy")); }

QString status(PurchaseStatus s) {
    switch (s) {
        case PurchaseStatus::Pending: return QStringLiteral("Pending");
        case PurchaseStatus::Received: return QStringLiteral("Received");
        case PurchaseStatus::Cancelled: return QStringLiteral("Cancelled");
    }
    return {};
}

}  // namespace purchase_texts

// The actions column grows with the font scale but does not shrink below 180: scale 1.25 gives
// 225, scale 0.8 still 180.
PurchasesTab::PurchasesTab(const Box& configs, double fontScale, QWidget* parent)
    : QWidget(parent), configs_(configs), scale_(fontScale > 0 ? fontScale : 1.0),
      actionsWidth_(std::max(180, static_cast<int>(180 * scale_))) {
    setObjectName(QStringLiteral("purchasesTab"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    bar_ = new QWidget(this);
    new QGridLayout(bar_);
    bar_->layout()->setContentsMargins(0, 0, 0, 0);
    chipRow_ = new QWidget(bar_);
    auto* chips = new QHBoxLayout(chipRow_);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(8);
    const char* labels[] = {"All", "Pending", "Received", "Cancelled"};
    for (int i = 0; i < 4; ++i) {
        auto* chip = new QPushButton(QString::fromLatin1(labels[i]), chipRow_);
        chip->setObjectName(QStringLiteral("statusChip"));
        chip->setCheckable(true);
        chip->setMinimumHeight(34);
        chip->setStyleSheet(QStringLiteral(
            "QPushButton#statusChip { border: 1px solid #BDBDBD; border-radius: 17px; padding: 0 14px; background: white; color: #616161; }"
            "QPushButton#statusChip:checked { background: #D7EBE2; border-color: #0D6646; color: #0D6646; font-weight: 600; }"));
        // Chip 0 stands for no filter, and chip i for the status numbered i - 1. The labels must
        // therefore follow the order of PurchaseStatus, starting at 0; setFilter() does the
        // reverse with + 1.
        const std::optional<PurchaseStatus> status =
            i == 0 ? std::nullopt : std::optional<PurchaseStatus>(static_cast<PurchaseStatus>(i - 1));
        // Uses clicked, which setChecked() does not emit, so setFilter() can set the chips without
        // calling itself again.
        connect(chip, &QPushButton::clicked, this, [this, status] { setFilter(status); });
        chips->addWidget(chip);
        chips_ << chip;
    }
    chips->addStretch();
    month_ = new QPushButton(bar_);
    month_->setObjectName(QStringLiteral("monthButton"));
    month_->setMinimumHeight(34);
    month_->setStyleSheet(QStringLiteral("QPushButton#monthButton { border: 1px solid #0D6646; border-radius: 8px; padding: 0 14px;"
                                         " background: white; color: #0D6646; font-weight: 600; }"));
    connect(month_, &QPushButton::clicked, this, &PurchasesTab::monthRequested);
    column->addWidget(bar_);

    auto* box = new QFrame(this);
    box->setObjectName(QStringLiteral("purchasesBox"));
    box->setStyleSheet(QStringLiteral("QFrame#purchasesBox { background: white; border: 1px solid #E0E0E0; border-radius: 12px; }"));
    auto* boxLayout = new QVBoxLayout(box);
    // One pixel of margin keeps the content off the box's border, which it would otherwise cover.
    boxLayout->setContentsMargins(1, 1, 1, 1);
    // Two scroll areas are nested. This outer one moves header and rows sideways together; the
    // inner rowsArea moves only the rows up and down, so the header stays in sight.
    sideways_ = new QScrollArea(box);
    sideways_->setWidgetResizable(true);
    sideways_->setFrameShape(QFrame::NoFrame);
    sideways_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    sideways_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    table_ = new QWidget;
    table_->setObjectName(QStringLiteral("purchasesTable"));
    table_->setMinimumWidth(tableMinimumWidth());
    auto* tv = new QVBoxLayout(table_);
    tv->setContentsMargins(0, 0, 0, 0);
    tv->setSpacing(0);

    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("purchasesHeader"));
    // A plain QWidget paints a style sheet background only with this attribute.
    header->setAttribute(Qt::WA_StyledBackground);
    header->setStyleSheet(QStringLiteral("QWidget#purchasesHeader { background: #EEF5F1; border-bottom: 1px solid #E0E0E0; }"));
    const char* titles[] = {"Purchase", "Vendor", "Date", "Products", "Status", "Total"};
    QWidget* cells[6];
    const QColor headerInk{0x4E, 0x6B, 0x5E};
    for (int i = 0; i < 6; ++i) {
        auto* l = textCell(QString::fromLatin1(titles[i]), 13, QFont::Bold, headerInk);
        if (i == 5) l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        cells[i] = l;
    }
    columnsRow(header, cells, textCell(QStringLiteral("Actions"), 13, QFont::Bold, headerInk), actionsWidth_);
    header->setMinimumHeight(44);
    tv->addWidget(header);

    auto* rowsArea = new QScrollArea(table_);
    rowsArea->setWidgetResizable(true);
    rowsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    purchase_ui::transparentScroll(rowsArea);
    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("purchaseRows"));
    body_ = new QVBoxLayout(rows);
    body_->setContentsMargins(0, 0, 0, 0);
    body_->setSpacing(0);
    rowsArea->setWidget(rows);
    tv->addWidget(rowsArea, 1);
    sideways_->setWidget(table_);
    boxLayout->addWidget(sideways_);
    column->addWidget(box, 1);

    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("purchaseCount"));
    count_->setFont(theme::appFont(12));
    count_->setStyleSheet(QStringLiteral("color: #757575;"));
    column->addWidget(count_);

    placeBar();
    // Comes last because it checks the chips and runs rebuild(), which needs chips_, body_ and
    // count_.
    setFilter(std::nullopt);
}

int PurchasesTab::tableMinimumWidth() const { return static_cast<int>(1000 * scale_); }

// Puts the month button beside the chips from 700 px (times the font scale), otherwise on a second
// line. Both are taken out of the grid first, so a call after a change of width does not leave
// them in two cells.
void PurchasesTab::placeBar() {
    auto* grid = static_cast<QGridLayout*>(bar_->layout());
    grid->removeWidget(chipRow_);
    grid->removeWidget(month_);
    wideBar_ = width() >= 700 * scale_;
    grid->addWidget(chipRow_, 0, 0);
    if (wideBar_) grid->addWidget(month_, 0, 1, Qt::AlignRight);
    else grid->addWidget(month_, 1, 0, Qt::AlignRight);
}

void PurchasesTab::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Moves the bar's parts only when the width crosses the limit, not on every resize.
    if ((width() >= 700 * scale_) != wideBar_) placeBar();
    // Sideways scrolling only when the box is narrower than the table; the bar then always shows.
    sideways_->setHorizontalScrollBarPolicy(sideways_->viewport()->width() < tableMinimumWidth() ? Qt::ScrollBarAlwaysOn
                                                                                                   : Qt::ScrollBarAsNeeded);
}

void PurchasesTab::setMonthText(const QString& text) {
    month_->setText(text);
    month_->setIcon(calendarIcon(theme::kBrand));
}

// Sets every chip, not just the new one: a click has already toggled its chip, so pressing the
// active one would otherwise leave none checked.
void PurchasesTab::setFilter(std::optional<PurchaseStatus> filter) {
    filter_ = filter;
    for (int i = 0; i < chips_.size(); ++i) chips_[i]->setChecked(filter ? i == static_cast<int>(*filter) + 1 : i == 0);
    rebuild();
}

// Replaces all three values before one rebuild. busy_ is left alone, so a load that ends while a
// purchase is being received does not unlock its row.
void PurchasesTab::show(const QList<Purchase>& purchases, bool loading, const std::optional<QString>& error) {
    purchases_ = purchases;
    loading_ = loading;
    error_ = error;
    rebuild();
}

// Locks or unlocks the buttons and the click on one row. An id without a shown row is harmless: it
// is just remembered or removed.
void PurchasesTab::setBusy(const QString& id, bool busy) {
    if (busy) busy_.insert(id);
    else busy_.remove(id);
    rebuild();
}

QList<Purchase> PurchasesTab::shownPurchases() const {
    QList<Purchase> out;
    for (const Purchase& p : purchases_)
        if (!filter_ || p.status == *filter_) out << p;
    return out;
}

// Empties the body down to the stretches. message_ is reset as well, as its label is among the
// widgets given up.
void PurchasesTab::clearBody() {
    while (QLayoutItem* item = body_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // findChildren() still finds the widget until it is deleted, so this mark tells old
            // rows and spinners from new ones.
            w->setProperty("retired", true);
            w->hide();
            // Deletion has to wait: pressing "Receive" leads through setBusy() to this line while
            // the button's own clicked signal is still running.
            w->deleteLater();
        }
        delete item;
    }
    message_ = nullptr;
}

// Centres an icon, a text and perhaps a retry button by a stretch above and below. Expects a body
// just emptied by clearBody().
void PurchasesTab::message(const QIcon& icon, const QString& text, bool retry) {
    body_->addStretch();
    auto* glyph = new QLabel;
    glyph->setPixmap(icon.pixmap(40, 40));
    body_->addWidget(glyph, 0, Qt::AlignCenter);
    message_ = textCell(text, 14, QFont::DemiBold, theme::kGrey700);
    message_->setObjectName(QStringLiteral("purchasesMessage"));
    message_->setAlignment(Qt::AlignCenter);
    message_->setWordWrap(true);
    body_->addWidget(message_);  // the whole width: a wrapped line stays whole
    if (retry) {
        auto* again = new QPushButton(QStringLiteral("Try again"));
        again->setObjectName(QStringLiteral("purchasesRetry"));
        again->setMinimumHeight(36);
        connect(again, &QPushButton::clicked, this, &PurchasesTab::retryRequested);
        body_->addWidget(again, 0, Qt::AlignCenter);
    }
    body_->addStretch();
}

// One state wins in a fixed order: loading, then an error, then an empty list, then the rows. A
// reload thus hides earlier rows and errors behind the spinner.
void PurchasesTab::rebuild() {
    clearBody();
    const QList<Purchase> shown = shownPurchases();
    if (loading_) {
        body_->addStretch();
        auto* spinner = new Spinner(28, 3);
        spinner->setObjectName(QStringLiteral("purchasesSpinner"));
        spinner->setColor(theme::kBrand);
        body_->addWidget(spinner, 0, Qt::AlignCenter);
        body_->addStretch();
    } else if (error_) {
        message(customers_ui::glyphIcon(customers_ui::Glyph::Error, theme::kGrey500, 40), *error_, true);
    } else if (shown.isEmpty()) {
        message(customers_ui::glyphIcon(customers_ui::Glyph::File, theme::kGrey500, 40), QStringLiteral("No stock purchases found"), false);
    } else {
        for (qsizetype i = 0; i < shown.size(); ++i) {
            // Lines go between rows only, so three purchases get two.
            if (i > 0) {
                auto* line = new QFrame;
                line->setFrameShape(QFrame::HLine);
                line->setFixedHeight(1);
                line->setStyleSheet(QStringLiteral("background: #EEEEEE; border: none;"));
                body_->addWidget(line);
            }
            body_->addWidget(rowOf(shown[i]));
        }
        // Takes up the spare height, so that a few rows stay at the top instead of spreading out.
        body_->addStretch();
    }
    // The count follows the filter: with five purchases of which two are pending, the "Pending"
    // chip gives "2 stock purchases". It is hidden while loading or after an error, when it would
    // describe rows that are not on screen.
    const bool showCount = !loading_ && !error_;
    count_->setText(showCount ? purchase_texts::countLine(shown.size()) : QString());
    count_->setVisible(showCount);
}

// Builds a row from scratch, including its busy look, so a change of busy_ shows only after a
// rebuild.
QWidget* PurchasesTab::rowOf(const Purchase& p) {
    const bool busy = busy_.contains(p.id);
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("purchaseRow"));
    row->setProperty(kIdProperty, p.id);
    row->setMinimumHeight(64);
    row->setCursor(Qt::PointingHandCursor);
    // Lets eventFilter() see the clicks on the row, which is a plain QWidget without a clicked
    // signal.
    row->installEventFilter(this);

    auto* number = new ElidedLabel(p.purchaseNo, 14, QFont::Bold);
    number->setObjectName(QStringLiteral("purchaseNo"));
    auto* vendor = new ElidedLabel(p.vendorName, 13, QFont::Normal);
    vendor->setObjectName(QStringLiteral("purchaseVendor"));
    auto* date = textCell(purchase_texts::date(p.createdAt), 13, QFont::Normal, theme::kInk);
    date->setObjectName(QStringLiteral("purchaseDate"));
    // Counts the lines of the purchase, not the units ordered on them.
    auto* products = textCell(QString::number(p.items.size()), 13, QFont::Normal, theme::kInk);
    const QColor colour = statusColour(p.status);
    auto* badge = new QLabel(purchase_texts::status(p.status));
    badge->setObjectName(QStringLiteral("statusBadge"));
    badge->setFont(theme::appFont(12, QFont::DemiBold));
    badge->setStyleSheet(QStringLiteral("QLabel#statusBadge { color: %1; background: %2; border-radius: 8px; padding: 2px 8px; }")
                             .arg(colour.name(), theme::withOpacity(colour, 0.12).name(QColor::HexArgb)));
    auto* badgeCell = new QWidget;
    auto* bh = new QHBoxLayout(badgeCell);
    bh->setContentsMargins(0, 0, 0, 0);
    // Holds the badge to the size of its text; the stretch beside it takes the rest of the column,
    // so the tint does not fill the whole cell.
    badge->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    bh->addWidget(badge, 0, Qt::AlignVCenter);
    bh->addStretch();
    auto* total = new Currency(&configs_);
    total->setObjectName(QStringLiteral("purchaseTotal"));
    total->setFontWeight(QFont::Bold);
    total->setAmount(QVariant::fromValue<qint64>(p.totalAmount));
    auto* totalCell = new QWidget;
    auto* th = new QHBoxLayout(totalCell);
    th->setContentsMargins(0, 0, 0, 0);
    th->addStretch();
    th->addWidget(total);

    auto* actions = new QWidget;
    auto* ah = new QHBoxLayout(actions);
    ah->setContentsMargins(0, 0, 0, 0);
    ah->setSpacing(6);
    auto* edit = purchase_ui::iconButton(purchase_ui::Symbol::Tag, QStringLiteral("Edit ") + p.purchaseNo, theme::kBrand, actions);
    edit->setObjectName(QStringLiteral("editPurchase"));
    edit->setIcon(customers_ui::glyphIcon(customers_ui::Glyph::Edit, theme::kBrand, 18));
    edit->setEnabled(!busy);
    // Captures a copy of the purchase, as p refers to a list that is gone by the time of the
    // click.
    connect(edit, &QToolButton::clicked, this, [this, p] { emit editRequested(p); });
    ah->addWidget(edit);
    // Only a pending purchase can be received; other rows have just the edit button.
    if (p.status == PurchaseStatus::Pending) {
        auto* receive = new QPushButton(QStringLiteral("Receive"), actions);
        receive->setObjectName(QStringLiteral("receivePurchase"));
        receive->setMinimumHeight(34);
        receive->setEnabled(!busy);
        receive->setStyleSheet(QStringLiteral("QPushButton#receivePurchase { border: 1px solid #2E7D32; border-radius: 8px; padding: 0 10px;"
                                              " background: white; color: #2E7D32; font-weight: 600; }"
                                              "QPushButton#receivePurchase:disabled { color: #9E9E9E; border-color: #BDBDBD; }"));
        if (busy) {
            auto* spinner = new Spinner(14, 2, receive);
            spinner->setColor(kReceived);
            // Centres the 14 px spinner in the 34 px height: (34 - 14) / 2 = 10. It ends at 8 + 14
            // = 22, and the left padding of 28 below leaves 6 px before the text.
            spinner->move(8, 10);
            // The added rule has the same selector, so being later it overrides the left side of
            // the earlier padding.
            receive->setStyleSheet(receive->styleSheet() + QStringLiteral("QPushButton#receivePurchase { padding-left: 28px; }"));
        } else {
            receive->setIcon(purchase_ui::symbolIcon(purchase_ui::Symbol::Box, kReceived, 16));
        }
        const QString id = p.id;
        connect(receive, &QPushButton::clicked, this, [this, id] { emit receiveRequested(id); });
        ah->addWidget(receive);
    }
    ah->addStretch();

    QWidget* const cells[6] = {number, vendor, date, products, badgeCell, totalCell};
    columnsRow(row, cells, actions, actionsWidth_);
    return row;
}

// Opens the editor on a left click anywhere on a row that no child widget has taken. A busy row
// does not react, so a purchase cannot be edited while it is being received.
bool PurchasesTab::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        const QString id = watched->property(kIdProperty).toString();
        if (!id.isEmpty() && !busy_.contains(id)) {
            // Looks the purchase up by id in the current list, so the signal carries its latest
            // data.
            for (const Purchase& p : purchases_)
                if (p.id == id) {
                    emit editRequested(p);
                    // The loop has to end here: a receiver of the signal may call show() and
                    // replace the list being walked.
                    break;
                }
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Empty while loading or when rows are shown, as message_ is set only for an error or an empty
// list.
QString PurchasesTab::messageText() const { return message_ ? message_->text() : QString(); }

// Asks isHidden(), not isVisible(), so the text is also given while the window around the tab is
// not on screen.
QString PurchasesTab::countText() const { return count_->isHidden() ? QString() : count_->text(); }

// Looks for a live spinner of the body. The small ones in the receive buttons carry no such name
// and do not count.
bool PurchasesTab::isSpinning() const {
    for (Spinner* s : findChildren<Spinner*>(QStringLiteral("purchasesSpinner")))
        if (!s->property("retired").toBool()) return true;
    return false;
}

namespace {
// Right after a rebuild the old and the new row with one id both exist, so a retired match is
// passed over.
QWidget* rowWithId(const QWidget* root, const QString& id) {
    for (QWidget* row : root->findChildren<QWidget*>(QStringLiteral("purchaseRow")))
        if (row->property(kIdProperty).toString() == id && !row->property("retired").toBool()) return row;
    return nullptr;
}
}  // namespace

// Null when the purchase is not pending, or when it has no row because of the filter, a load or an
// error. The pointer holds only until the next rebuild.
QPushButton* PurchasesTab::receiveButton(const QString& id) const {
    QWidget* row = rowWithId(this, id);
    return row ? row->findChild<QPushButton*>(QStringLiteral("receivePurchase")) : nullptr;
}

// Null only when the purchase has no row, as each row has an edit button whatever its status.
QToolButton* PurchasesTab::editButton(const QString& id) const {
    QWidget* row = rowWithId(this, id);
    return row ? row->findChild<QToolButton*>(QStringLiteral("editPurchase")) : nullptr;
}

}  // namespace kelvora::app
