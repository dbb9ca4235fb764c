/*
 * Lets the user choose the add-ons of one cart line in a sheet and turns the choice into cart
 * actions. showAddonPicker() opens an AddonPicker seeded with the line's present options, and a
 * tile click goes through toggle(), which changes nothing but the picker's own maps. The cart is
 * reached through apply(), which closes the sheet and hands copies of the maps and the split flag
 * to applyAddonSelection(). That function either splits one unit off or replaces the line. The
 * add-on id is the key that ties tiles, prices and names together.
 */
#include "screens/billing/cafeteria/addon_picker.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUuid>
#include <QVBoxLayout>

#include "components/common/line_icons.h"
#include "components/common/modal_sheet.h"
#include "core/formats/json_reader.h"
#include "services/main_db.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

// Reads a price stored as a JSON number or as numeric text, so " 150 " gives 150. Text that does
// not parse and other kinds of value, such as null or a bool, count as 0, which the picker shows
// as FREE.
double numberOf(const QJsonValue& v) {
    if (v.isDouble()) return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        return ok ? d : 0;
    }
    return 0;
}

// The format is forced to plain text because QLabel otherwise detects rich text by itself, and a
// product name containing tags would be rendered as markup.
QLabel* plain(const QString& text, int size, int weight, const QColor& color, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(theme::appFont(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(color.name()));
    return l;
}

}  // namespace

QList<AddonOption> AddonOption::of(const POSProduct& product) {
    QList<AddonOption> out;
    for (const POSProductAddon& addon : product.productAddons) {
        AddonOption o;
        const QJsonValue name = addon.map.value(QStringLiteral("name"));
        o.name = name.isUndefined() || name.isNull() ? QString() : json::textOf(name);
        o.price = numberOf(addon.map.value(QStringLiteral("price")));
        const QJsonValue id = addon.map.value(QStringLiteral("id"));
        // Add-ons that fall back to the same name share one key, so they are selected and cleared
        // together.
        o.id = id.isUndefined() || id.isNull() ? o.name : json::textOf(id);
        out << o;
    }
    return out;
}

// ---- tile ------------------------------------------------------------------------------------

AddonTile::AddonTile(const AddonOption& option, const QString& priceText, QWidget* parent)
    : QAbstractButton(parent), option_(option), priceText_(priceText) {
    setCursor(Qt::PointingHandCursor);
    setText(option.name);
    setAccessibleName(option.name);
    // The height of 64 is repeated in sizeHint() and in the picker's scroll height, so the three
    // have to change together.
    setFixedSize(kWidth, 64);
}

// toggle() calls this on each tile, so the early return limits the repaint to tiles whose state
// really changed.
void AddonTile::setSelected(bool selected) {
    if (selected_ == selected) return;
    selected_ = selected;
    update();
}

QSize AddonTile::sizeHint() const { return QSize(kWidth, 64); }

void AddonTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset keeps the outline from being clipped at the widget's edge. The larger one at the
    // bottom leaves room for the shadow, which is the same box moved down by 2.
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -3);
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 30));
        p.drawRoundedRect(box.translated(0, 2), 10, 10);
        p.setBrush(theme::kBrand);
        p.drawRoundedRect(box, 10, 10);
    } else {
        p.setPen(QPen(theme::kGrey300, 1));
        p.setBrush(Qt::white);
        p.drawRoundedRect(box, 10, 10);
    }
    const QColor ink = selected_ ? QColor(Qt::white) : theme::kInk;
    const QFont nameFont = theme::appFont(14, QFont::Bold);
    const QFontMetrics nm(nameFont);
    // A selected tile keeps 28 px free for the check mark. The box is 132 wide, so the name gets
    // 132 - 10 - 28 = 94 px when selected and 112 px otherwise before it is elided.
    const int right = selected_ ? 28 : 10;
    p.setFont(nameFont);
    p.setPen(ink);
    p.drawText(QRectF(box.left() + 10, box.top() + 10, box.width() - 10 - right, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               nm.elidedText(option_.name, Qt::ElideRight, int(box.width()) - 10 - right));
    p.setFont(theme::appFont(13, QFont::DemiBold));
    p.setPen(selected_ ? QColor(Qt::white) : theme::kBrand);
    p.drawText(QRectF(box.left() + 10, box.top() + 12 + nm.height(), box.width() - 20, nm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               priceText_);
    if (selected_) p.drawPixmap(QPointF(box.right() - 24, box.top() + 8), lineIconPixmap(LineIcon::Check, Qt::white, 18));
}

// ---- picker ----------------------------------------------------------------------------------

AddonPicker::AddonPicker(const OrderItemModel& line, const POSProduct& product, const Box& configs, ApplyHandler onApply,
                         QWidget* parent)
    : QWidget(parent), onApply_(std::move(onApply)), prices_(line.kotOptions), names_(line.kotOptionNames),
      splitOne_(line.quantity > 1) {
    // The maps start as copies of the line's options. A stored option that matches no tile stays
    // in them and is passed on by apply(), since toggle() touches just the id it is given.
    setObjectName(QStringLiteral("addonPicker"));
    setFixedWidth(kContentWidth + 2 * 22);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 18, 22, 20);
    column->setSpacing(14);

    auto* titleRow = new QHBoxLayout;
    auto* sparkle = new QLabel(this);
    sparkle->setPixmap(lineIconPixmap(LineIcon::Sparkle, theme::kBrand, 22));
    title_ = plain(QStringLiteral("Addons: ") + product.name, 19, QFont::Bold, theme::kInk, this);
    auto* close = new QToolButton(this);
    close->setIcon(lineIcon(LineIcon::Close, theme::kGrey700, 20));
    close->setIconSize(QSize(20, 20));
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setAccessibleName(QStringLiteral("Close"));
    close_ = close;
    titleRow->addWidget(sparkle);
    titleRow->addSpacing(6);
    titleRow->addWidget(title_, 1);
    titleRow->addWidget(close_);
    column->addLayout(titleRow);

    // The same test sets splitOne_ in the initialiser list, so the switch starts on for a line of
    // several units, and the flag starts false where no switch is shown.
    if (line.quantity > 1) {
        auto* box = new QWidget(this);
        box->setObjectName(QStringLiteral("addonSplitBox"));
        box->setAttribute(Qt::WA_StyledBackground);
        // The id selector keeps the border on this box; an unscoped rule would also apply to the
        // labels inside it.
        box->setStyleSheet(QStringLiteral("#addonSplitBox { background: #FFF3E0; border: 1px solid #FFCC80; border-radius: 10px; }"));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(12, 10, 12, 10);
        auto* icon = new QLabel(box);
        icon->setPixmap(lineIconPixmap(LineIcon::Split, QColor(0xEF, 0x6C, 0x00), 20));
        // The cast drops a fraction, so a quantity of 2.5 reads as "Split from 2".
        splitText_ = plain(QStringLiteral("Apply to only 1 item (Split from %1)").arg(qint64(line.quantity)), 14, QFont::DemiBold,
                           QColor(0xE6, 0x51, 0x00), box);
        split_ = new QCheckBox(box);
        split_->setObjectName(QStringLiteral("addonSplitSwitch"));
        split_->setChecked(splitOne_);
        split_->setCursor(Qt::PointingHandCursor);
        split_->setAccessibleName(splitText_->text());
        split_->setStyleSheet(QStringLiteral(
            "QCheckBox::indicator { width: 40px; height: 22px; border-radius: 11px; background: #BDBDBD; }"
            "QCheckBox::indicator:checked { background: #EF6C00; }"));
        connect(split_, &QCheckBox::toggled, this, [this](bool on) {
            splitOne_ = on;
            split_->update();
        });
        row->addWidget(icon);
        row->addWidget(splitText_, 1);
        row->addWidget(split_);
        column->addWidget(box);
    }

    column->addWidget(plain(QStringLiteral("SELECT ADDONS"), 12, QFont::Bold, theme::kGrey700, this));

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget(scroll);
    holder->setObjectName(QStringLiteral("addonTiles"));
    holder->setStyleSheet(QStringLiteral("#addonTiles { background: transparent; }"));
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    // n tiles need n * 135 + (n - 1) * 12 px, so one gap is added to both sides of the division.
    // 462 / 147 gives 3 tiles a row, which take 429 of the 450 px.
    const int perRow = (kContentWidth + 12) / (AddonTile::kWidth + 12);
    const qint64 multiplier = MainDB(configs).priceMultiplier();
    const QString currency = MainDB(configs).currency();
    int at = 0;
    for (const AddonOption& o : AddonOption::of(product)) {
        const QString price = o.price > 0 ? currency + QLatin1Char(' ') + displayAmount(o.price, multiplier) : QStringLiteral("FREE");
        auto* tile = new AddonTile(o, price, holder);
        tile->setSelected(prices_.contains(o.id));
        // The lambda needs its own copy, because o refers to an element of a temporary list that
        // is gone once the loop ends.
        const QString id = o.id;
        connect(tile, &QAbstractButton::clicked, this, [this, id] { toggle(id); });
        grid->addWidget(tile, at / perRow, at % perRow, Qt::AlignLeft | Qt::AlignTop);
        tiles_ << tile;
        ++at;
    }
    // This column and the row after the last tile hold nothing. Giving them the stretch keeps the
    // tiles together at the top left instead of spreading them over the free space.
    grid->setColumnStretch(perRow, 1);
    grid->setRowStretch((at + perRow - 1) / perRow, 1);
    scroll->setWidget(holder);
    // The division rounds up: 7 tiles take (7 + 2) / 3 = 3 rows and get 3 * 76 = 228 px. From the
    // fifth row on the height stays at 4 * 76 = 304 px and the area scrolls. A product without
    // add-ons still gets the height of one row.
    const int rows = std::max(1, (at + perRow - 1) / perRow);
    scroll->setFixedHeight(std::min(rows, 4) * (64 + 12));
    column->addWidget(scroll);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    auto* apply = new QPushButton(lineIcon(LineIcon::Check, Qt::white, 18), QStringLiteral("Apply Addons"), this);
    for (QPushButton* b : {cancel, apply}) {
        b->setFont(theme::appFont(15, QFont::DemiBold));
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumHeight(46);
        buttons->addWidget(b, 1);
    }
    apply->setStyleSheet(theme::brandButtonStyle());
    cancel_ = cancel;
    apply_ = apply;
    column->addLayout(buttons);

    connect(close_, &QAbstractButton::clicked, this, &AddonPicker::closeSheet);
    connect(cancel_, &QAbstractButton::clicked, this, &AddonPicker::closeSheet);
    connect(apply_, &QAbstractButton::clicked, this, &AddonPicker::apply);
}

// Takes a selected id out of both maps, or finds its tile and copies price and name from there. An
// id that is neither selected nor on a tile changes nothing.
void AddonPicker::toggle(const QString& addonId) {
    // Both maps are replaced by new ones on every toggle.
    QMap<QString, double> prices = prices_;
    QMap<QString, QString> names = names_;
    if (prices.contains(addonId)) {
        prices.remove(addonId);
        names.remove(addonId);
    } else {
        for (const AddonTile* tile : std::as_const(tiles_)) {
            if (tile->option().id != addonId) continue;
            // A negative price is stored as 0, in line with the FREE shown on its tile.
            prices.insert(addonId, tile->option().price > 0 ? tile->option().price : 0);
            names.insert(addonId, tile->option().name);
            break;
        }
    }
    prices_ = std::move(prices);
    names_ = std::move(names);
    // The state comes from the map instead of being flipped, so tiles that share an id stay alike.
    for (AddonTile* tile : std::as_const(tiles_)) tile->setSelected(prices_.contains(tile->option().id));
}

// Everything the handler needs is copied to locals before the sheet closes, so nothing after
// closeSheet() depends on the picker still existing.
void AddonPicker::apply() {
    const auto prices = prices_;
    const auto names = names_;
    const bool split = splitOne_;
    const ApplyHandler handler = onApply_;
    closeSheet();
    if (handler) handler(prices, names, split);
}

void AddonPicker::closeSheet() {
    // sheet_ stays null until setSheet() is called, so a picker used without a sheet can still be
    // applied.
    if (sheet_) sheet_->close();
}

void applyAddonSelection(const OrderItemModel& line, const QMap<QString, double>& prices, const QMap<QString, QString>& names,
                         bool splitOne, const BillingLayoutActions& actions) {
    // With a quantity of 3, the existing line goes down to 2 and a new line of 1 receives the
    // selection.
    if (splitOne && line.quantity > 1) {
        if (actions.onUpdateQuantity) actions.onUpdateQuantity(line.id, line.quantity - 1);
        OrderItemModel single = line;
        // The copy needs an id of its own because the cart actions address a line by its id.
        single.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        single.quantity = 1;
        single.kotOptions = prices;
        single.kotOptionNames = names;
        if (actions.onAddItem) actions.onAddItem(single);
        return;
    }
    // A line of one unit ends up here even with the split on. Empty maps are valid and clear the
    // line's add-ons.
    OrderItemModel changed = line;
    changed.kotOptions = prices;
    changed.kotOptionNames = names;
    if (actions.onReplaceItem) actions.onReplaceItem(line.id, changed);
}

ModalSheet* showAddonPicker(QWidget* from, const OrderItemModel& line, const POSProduct& product, const Box& configs,
                            const BillingLayoutActions& actions) {
    QWidget* window = from ? from->window() : nullptr;
    if (!window) return nullptr;
    // The line and the actions are captured by value, because the references passed in may belong
    // to a cart row that is rebuilt while the sheet is open.
    auto* picker = new AddonPicker(line, product, configs, [line, actions](const auto& prices, const auto& names, bool split) {
        applyAddonSelection(line, prices, names, split, actions);
    });
    ModalSheet* sheet = showModalSheet(picker, window, {0.5, 16, -1});
    // The picker was made without a parent, so with no sheet to take it over it has to be deleted
    // here.
    if (!sheet) {
        delete picker;
        return nullptr;
    }
    // Without this the Cancel, Close and Apply buttons could not close the sheet.
    picker->setSheet(sheet);
    return sheet;
}

}  // namespace kelvora::app
