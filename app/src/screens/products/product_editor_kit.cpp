/*
 * Turns product data into what the editor forms show and send, and builds the small widgets those
 * forms share. The data side reads typed numbers and addresses, adds up and labels tax rates, and
 * writes a product as a request body with a fixed member order. The widget side returns plain Qt
 * widgets owned by the parent passed in, so a caller keeps the pointers only while that parent
 * lives. Apart from fixed lists built on first use, the functions hold no state and can be called
 * in any order.
 */
#include "screens/products/product_editor_kit.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "components/common/toast.h"
#include "screens/products/catalogue_dialogs.h"
#include "theme/theme.h"
#include "utils/business_terms.h"

namespace kelvora::app {

bool shopIsRetail(const Box& configs) { return isRetail(configs); }

const QList<MeasureUnit>& measureUnits() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // good between calls.
    static const QList<MeasureUnit> units{
        {QStringLiteral("Gram"), QStringLiteral("g")},        {QStringLiteral("Kilogram"), QStringLiteral("kg")},
        {QStringLiteral("Milliliter"), QStringLiteral("ml")}, {QStringLiteral("Liter"), QStringLiteral("l")},
        {QStringLiteral("Piece"), QStringLiteral("pc")},      {QStringLiteral("Pack"), QStringLiteral("pack")},
        {QStringLiteral("Bottle"), QStringLiteral("bottle")},
    };
    return units;
}

const QList<InventoryModeChoice>& inventoryModeChoices() {
    static const QList<InventoryModeChoice> modes{
        {QStringLiteral("inherit"), QStringLiteral("Use license default"), QStringLiteral("License default")},
        {QStringLiteral("track"), QStringLiteral("Always track stock"), QStringLiteral("Track stock")},
        {QStringLiteral("ignore"), QStringLiteral("Ignore stock"), QStringLiteral("Ignore stock")},
    };
    return modes;
}

// The texts repeat the menu labels of inventoryModeChoices; a wording changed in one place has to
// be changed in the other. The last line also serves an empty mode.
QString inventoryModeLabel(const QString& mode) {
    if (mode == QStringLiteral("track")) return QStringLiteral("Always track stock");
    if (mode == QStringLiteral("ignore")) return QStringLiteral("Ignore stock");
    return QStringLiteral("Use license default");
}

// A tax embedded in the member wins over the list. Without one, `taxes` is searched by id to its
// end, so of two entries with the same id the later counts. A member found in neither place adds
// nothing. For example, an embedded active 5, a looked-up active 2.5 and an inactive 10 give 7.5.
double taxGroupTotalRate(const TaxGroup& group, const QList<Tax>& taxes) {
    double total = 0;
    for (const TaxGroupMember& m : group.taxes) {
        std::optional<Tax> tax = m.tax;
        if (!tax) {
            for (const Tax& t : taxes) {
                if (t.id == m.taxId) tax = t;
            }
        }
        if (tax && tax->isActive) total += tax->rate;
    }
    return total;
}

QString taxGroupChoiceLabel(const TaxGroup& group, const QList<Tax>& taxes) {
    const double rate = taxGroupTotalRate(group, taxes);
    // Written as a negated comparison so that a rate that is not a number also falls back to the
    // bare name, as a negative one does.
    if (!(rate > 0)) return group.name;
    // A rate is whole when cutting off its fraction changes nothing: 5.0 becomes 5 and compares
    // equal, giving "5"; 7.5 becomes 7, differs, and is written with two decimals as "7.50".
    const bool whole = rate == static_cast<double>(static_cast<qint64>(rate));
    const QString text = whole ? QString::number(static_cast<qint64>(rate)) : QString::number(rate, 'f', 2);
    return group.name + QStringLiteral(" (") + text + QStringLiteral("%)");
}

// Copies the active groups in their given order; the result is empty when none is active.
QList<TaxGroup> activeTaxGroups(const QList<TaxGroup>& groups) {
    QList<TaxGroup> out;
    for (const TaxGroup& g : groups) {
        if (g.isActive) out << g;
    }
    return out;
}

bool isWebAddress(const QString& address) {
    // Strict parsing refuses malformed text instead of repairing it, and the trim comes first so
    // that blanks around a pasted address do not make it fail. A bare file name such as "cup.png"
    // still parses as a relative address, so the scheme and host tests below are what turn it
    // down.
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    return (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) && !url.host().isEmpty();
}

// A sign is accepted and the range is left to the caller: " -3 " gives -3. A number too large for
// 64 bits makes the conversion fail and gives none, just as letters do.
std::optional<qint64> wholeNumber(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    bool ok = false;
    const qint64 n = t.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

void showLockedSnack(const QString& message, QWidget* from) {
    snack(message, theme::kWarning, lineIcon(LineIcon::Lock, Qt::white, 18), from);
}

void showFailureSnack(const QString& message, QWidget* from) {
    snack(message, kCatalogueFailure, lineIcon(LineIcon::Close, Qt::white, 18), from);
}

// Callers find the text under error.message with success set to false. The exception text is read
// as UTF-8, so it has to be encoded that way to show correctly.
JsonReply failureReply(const std::exception& e) {
    return QJsonObject{{QStringLiteral("success"), false},
                       {QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QString::fromUtf8(e.what())}}}};
}

// QJsonObject sorts its members by key, so the wanted order can't be had from toJson alone. The
// values are taken from there and inserted one by one into an OrderedJson, which makes the order
// of the insert calls the order of the body.
OrderedJson orderedProductBody(const POSProduct& product, const QStringList& metadataOrder) {
    const QJsonObject plain = product.toJson();
    const QJsonObject held = product.metadata.toObject();
    OrderedJson metadata;
    // Leading metadata first, then whatever is left in sorted order. With a, b and stock held and
    // an order of stock, color, the result is stock, a, b: color is skipped because the product
    // does not hold it.
    for (const QString& key : metadataOrder) {
        if (held.contains(key)) metadata.insert(key, QJsonValue(held.value(key)));
    }
    for (auto it = held.begin(); it != held.end(); ++it) {
        if (!metadataOrder.contains(it.key())) metadata.insert(it.key(), QJsonValue(it.value()));
    }
    OrderedJson variants = OrderedJson::array();
    // This list is a filter as well as an order: a member that the variant's toJson writes but
    // that is not named here does not reach the body.
    static const QStringList kVariantKeys{"id",        "licenseId",      "productId",     "name",     "barcode",
                                          "sellingPrice", "costPrice",   "wholesalePrice", "discountPrice",
                                          "isActive",  "isDefault",      "unit",          "inventory", "createdAt",
                                          "updatedAt"};
    for (const POSProductVariant& v : product.productVariants) {
        const QJsonObject vj = v.toJson();
        OrderedJson o;
        for (const QString& key : kVariantKeys) o.insert(key, QJsonValue(vj.value(key)));
        variants.append(o);
    }
    OrderedJson addons = OrderedJson::array();
    // Addons go in whole as their own map, with no key list to pick or order their members.
    for (const POSProductAddon& a : product.productAddons) addons.append(QJsonValue(a.map));

    // The head and tail lists enclose the metadata, and the variants and addons close the body.
    // Those three are built above and inserted by hand; any other product member has to be named
    // in one of the two lists to be sent.
    static const QStringList kHead{"id", "licenseId", "categoryId", "name", "imageUrl", "inventoryMode",
                                   "isActive", "isFavorite", "usageCount", "isVeg", "taxGroupId"};
    static const QStringList kTail{"price", "stock", "minStockAlert", "barcode", "costPrice", "unit", "createdAt",
                                   "updatedAt"};
    OrderedJson body;
    for (const QString& key : kHead) body.insert(key, QJsonValue(plain.value(key)));
    body.insert(QStringLiteral("metadata"), metadata);
    for (const QString& key : kTail) body.insert(key, QJsonValue(plain.value(key)));
    body.insert(QStringLiteral("productVariants"), variants);
    body.insert(QStringLiteral("productAddons"), addons);
    return body;
}

EditorSurface::EditorSurface(QWidget* parent, int padding) : QFrame(parent) {
    setObjectName(QStringLiteral("editorSurface"));
    // The id selector keeps the border and radius to this frame. A rule without a selector would
    // pass down to the child widgets and frame them too.
    setStyleSheet(QStringLiteral("#editorSurface { background: white; border: 1px solid #E6E6E6; border-radius: 20px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 18));
    // The widget takes ownership of the effect and can hold just one, so setting another on this
    // card deletes the shadow.
    setGraphicsEffect(shadow);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(12);
}

// The stretch on the texts pushes the action to the right edge, and the top alignment keeps it
// beside the title when the subtitle wraps. The action may be null; otherwise it is reparented and
// from then on belongs to the returned widget.
QWidget* editorSectionTitle(const QString& title, const QString& subtitle, QWidget* action, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    auto* t = new QLabel(title, w);
    t->setObjectName(QStringLiteral("sectionTitle"));
    t->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 800; color: #1A1C1B;"));
    auto* s = new QLabel(subtitle, w);
    s->setWordWrap(true);
    s->setStyleSheet(QStringLiteral("font-size: 13px; color: #757575;"));
    texts->addWidget(t);
    texts->addWidget(s);
    row->addLayout(texts, 1);
    if (action) {
        action->setParent(w);
        row->addWidget(action, 0, Qt::AlignTop);
    }
    return w;
}

// takeAt hands over the layout item, which therefore has to be deleted here, while its widget goes
// through deleteLater. That lets a list be rebuilt from a signal of a button on one of its own
// cards, since the button outlives the handler. Until the event loop runs, the old cards are still
// children of their parent. Cards have to be added as widgets, because those inside a nested
// layout are not released here.
void clearEditorList(QBoxLayout* list) {
    while (QLayoutItem* item = list->takeAt(0)) {
        if (item->widget()) item->widget()->deleteLater();
        delete item;
    }
}

// Appends at the end, so it has to be called before the card it stands above is added. The rule is
// a widget of the list like the cards, so clearEditorList removes it with them.
void addEditorListRule(QBoxLayout* list, QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: #EEEEEE;"));
    list->addWidget(line);
}

// The row becomes the card's layout, so the card must not have one yet. The caller adds its texts
// and buttons to the returned row, to the right of the tile.
QHBoxLayout* editorCardRow(QWidget* card, LineIcon icon, const QColor& iconColor, const QString& tileStyle) {
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(4, 10, 4, 10);
    auto* tile = new QLabel(card);
    tile->setFixedSize(44, 44);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(lineIconPixmap(icon, iconColor, 22));
    tile->setStyleSheet(tileStyle);
    row->addWidget(tile);
    return row;
}

QToolButton* editorCardButton(const QString& objectName, const QString& text, bool destructive, QWidget* card) {
    auto* button = new QToolButton(card);
    button->setObjectName(objectName);
    button->setText(text);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    if (destructive) button->setStyleSheet(QStringLiteral("color: #D32F2F;"));
    return button;
}

QWidget* editorEmptyState(LineIcon icon, const QString& title, const QString& message, QWidget* action,
                          QWidget* parent) {
    auto* outer = new QWidget(parent);
    outer->setObjectName(QStringLiteral("emptyState"));
    auto* h = new QHBoxLayout(outer);
    auto* column = new QWidget(outer);
    // The width cap makes a long message wrap, and the equal stretches on both sides below keep
    // the column in the middle of a wider pane.
    column->setMaximumWidth(360);
    auto* v = new QVBoxLayout(column);
    v->setSpacing(10);
    auto* tile = new QLabel(column);
    tile->setFixedSize(72, 72);
    tile->setAlignment(Qt::AlignCenter);
    tile->setPixmap(lineIconPixmap(icon, theme::kBrand, 34));
    tile->setStyleSheet(QStringLiteral("background: rgba(13, 102, 70, 0.10); border-radius: 18px;"));
    v->addWidget(tile, 0, Qt::AlignHCenter);
    auto* t = new QLabel(title, column);
    t->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 800;"));
    t->setAlignment(Qt::AlignCenter);
    v->addWidget(t);
    auto* m = new QLabel(message, column);
    m->setWordWrap(true);
    m->setAlignment(Qt::AlignCenter);
    m->setStyleSheet(QStringLiteral("color: #757575;"));
    v->addWidget(m);
    if (action) {
        action->setParent(column);
        v->addWidget(action, 0, Qt::AlignHCenter);
    }
    h->addStretch();
    h->addWidget(column);
    h->addStretch();
    return outer;
}

// The field is reparented and takes the label as its accessible name, since the visible label is a
// separate widget that a screen reader would not connect with it.
QWidget* labelledField(const QString& label, QWidget* field, QWidget* parent, QLabel** errorOut) {
    auto* w = new QWidget(parent);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto* l = new QLabel(label, w);
    l->setStyleSheet(QStringLiteral("color: #616161; font-size: 12px; font-weight: 600;"));
    v->addWidget(l);
    field->setParent(w);
    field->setMinimumHeight(38);
    field->setAccessibleName(label);
    v->addWidget(field);
    // The error label is made only when the caller asks for it. It starts hidden and so takes no
    // room; the caller sets its text and shows it. It belongs to the returned column, and the
    // pointer lasts as long as that does.
    if (errorOut) {
        auto* e = new QLabel(w);
        e->setStyleSheet(QStringLiteral("color: #D32F2F; font-size: 12px;"));
        e->hide();
        v->addWidget(e);
        *errorOut = e;
    }
    return w;
}

void whiteScrollArea(QScrollArea* scroll, QWidget* content) {
    scroll->setFrameShape(QFrame::NoFrame);
    // Both layers are painted, because the viewport shows wherever the content is shorter than the
    // area. The palette colour has no effect without the automatic background fill. Placing the
    // content in the scroll area is left to the caller.
    for (QWidget* w : {static_cast<QWidget*>(scroll->viewport()), content}) {
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, Qt::white);
        w->setPalette(pal);
        w->setAutoFillBackground(true);
    }
}

QPushButton* brandButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(40);
    // #0D6646 is the same green as the rgba(13, 102, 70) behind the empty state's icon and the
    // text of outlineButton, so a change of colour has to reach all of them. The disabled look
    // needs its own rule, as the first one would otherwise apply to a disabled button too.
    b->setStyleSheet(QStringLiteral(
        "QPushButton { background: #0D6646; color: white; border-radius: 10px; padding: 0 18px; font-weight: 700; }"
        "QPushButton:disabled { background: #BDBDBD; color: #F5F5F5; }"));
    return b;
}

QPushButton* outlineButton(const QString& text, QWidget* parent, bool destructive) {
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(40);
    // The two styles differ in text and border colour only; their disabled rules are alike, so a
    // disabled destructive button loses its red.
    b->setStyleSheet(destructive
                         ? QStringLiteral("QPushButton { background: white; color: #D32F2F; border: 1px solid #D32F2F;"
                                          " border-radius: 10px; padding: 0 18px; font-weight: 700; }"
                                          "QPushButton:disabled { color: #BDBDBD; border-color: #E0E0E0; }")
                         : QStringLiteral("QPushButton { background: white; color: #0D6646; border: 1px solid #C8D9D1;"
                                          " border-radius: 10px; padding: 0 18px; font-weight: 700; }"
                                          "QPushButton:disabled { color: #BDBDBD; border-color: #E0E0E0; }"));
    return b;
}

}  // namespace kelvora::app
