#include "screens/products/product_details.h"
#include "screens/products/product_stats_tab.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QTextBoundaryFinder>
#include <QUrl>
#include <QVBoxLayout>

#include "components/common/line_icons.h"
#include "components/common/side_panel.h"
#include "components/widgets/currency.h"
#include "components/widgets/remote_image.h"
#include "core/session/auth_repository.h"
#include "core/formats/json_reader.h"
#include "core/session/product_permissions.h"
#include "platform/url_opener.h"
#include "screens/products/product_editor.h"
#include "screens/products/product_editor_kit.h"
#include "screens/products/stock_history.h"
#include "services/main_db.h"
#include "services/pos_products.h"
#include "services/tax_configs.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {
namespace {

constexpr int kLineGap = 16;

QLabel* valueLabel(const QString& text, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setStyleSheet(QStringLiteral("font-weight: 500; color: #1A1C1B;"));
    l->setWordWrap(true);
    return l;
}

// An add-on's price: its text form trimmed (absent counts as "0") as a whole number, else as a
// decimal number, else 0.
QVariant addonPrice(const QJsonObject& addon) {
    const QString text = addon.contains(QStringLiteral("price")) ? json::textOf(addon.value(QStringLiteral("price"))).trimmed()
                                                                 : QStringLiteral("0");
    if (const auto whole = json::parseInteger(text)) return QVariant::fromValue<qint64>(*whole);
    if (const auto real = json::parseReal(text)) return *real;
    return QVariant::fromValue<qint64>(0);
}

QString lowStockCell(const std::optional<QJsonObject>& inventory) {
    if (!inventory || !inventory->contains(QStringLiteral("minStockAlert"))) return QStringLiteral("Not set");
    const QString text = json::textOf(inventory->value(QStringLiteral("minStockAlert"))).trimmed();
    const auto n = json::parseReal(text);
    return n && *n > 0 ? text : QStringLiteral("Off");
}

}  // namespace

// --- field groups --------------------------------------------------------------------------------

DetailFields::DetailFields(int columns, QWidget* parent)
    : QWidget(parent), columnsFor_([columns](int width) { return width >= 520 ? columns : 1; }) {}

DetailFields::DetailFields(std::function<int(int)> columnsFor, int gap, QWidget* parent)
    : QWidget(parent), columnsFor_(std::move(columnsFor)), gap_(gap) {}

void DetailFields::addField(QWidget* field) {
    field->setParent(this);
    fields_ << field;
    relayout();
}

void DetailFields::add(const QString& label, QWidget* value) {
    auto* field = new QWidget(this);
    auto* v = new QVBoxLayout(field);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    auto* l = new QLabel(label, field);
    l->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 12px;"));
    v->addWidget(l);
    value->setParent(field);
    v->addWidget(value);
    fields_ << field;
    relayout();
}

void DetailFields::add(const QString& label, const QString& value) { add(label, valueLabel(value, this)); }

void DetailFields::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void DetailFields::relayout() {
    const int w = std::max(1, width());
    inUse_ = std::max(1, columnsFor_(w));
    const int fieldWidth = (w - (inUse_ - 1) * gap_) / inUse_;
    int y = 0;
    for (int i = 0; i < fields_.size(); i += inUse_) {
        int rowHeight = 0;
        for (int j = i; j < std::min<int>(i + inUse_, fields_.size()); ++j) {
            QWidget* f = fields_[j];
            const int h = f->layout()->hasHeightForWidth() ? f->layout()->totalHeightForWidth(fieldWidth)
                                                          : f->sizeHint().height();
            f->setGeometry((j - i) * (fieldWidth + gap_), y, fieldWidth, h);
            f->show();
            rowHeight = std::max(rowHeight, h);
        }
        y += rowHeight + kLineGap;
    }
    setMinimumHeight(std::max(0, y - kLineGap));
}

// --- the read-only view --------------------------------------------------------------------------

ProductDetailView::ProductDetailView(const CatalogueDeps& deps, const QList<POSCategory>& categories,
                                     const POSProduct& product, QWidget* parent)
    : QWidget(parent), deps_(deps) {
    setObjectName(QStringLiteral("productDetailView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(16);

    // The main card.
    auto* main = new EditorSurface(this);
    auto* head = new QHBoxLayout;
    head->setSpacing(14);
    auto* fallback = new QLabel;
    fallback->setAlignment(Qt::AlignCenter);
    fallback->setPixmap(lineIconPixmap(LineIcon::Inventory, theme::kGrey500, 32));
    fallback->setStyleSheet(QStringLiteral("background: #F5F5F5; border-radius: 12px;"));
    auto* picture = new CachedRemoteImage(deps_.images, product.resolvedImageUrl(), CachedRemoteImage::Fit::cover, fallback,
                                          12.0, QSize(72, 72), main);
    picture->setFixedSize(72, 72);
    picture->setAccessibleName(product.name);
    head->addWidget(picture);
    auto* names = new QVBoxLayout;
    auto* name = new QLabel(product.name, main);
    name->setObjectName(QStringLiteral("productName"));
    name->setWordWrap(true);
    name->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 700;"));
    names->addWidget(name);
    const QString barcode = product.resolvedBarcode();
    if (!barcode.isEmpty()) {
        auto* b = new QLabel(QStringLiteral("Barcode: ") + barcode, main);
        b->setObjectName(QStringLiteral("barcodeLine"));
        b->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 12px;"));
        names->addWidget(b);
    }
    names->addStretch();
    head->addLayout(names, 1);
    main->layout()->addItem(head);

    QString categoryName = QStringLiteral("Uncategorized");
    for (const POSCategory& c : categories) {
        if (c.id && product.categoryId && *c.id == *product.categoryId) categoryName = c.name;
    }
    const auto addField = [this](DetailFields* group, const QString& label, QWidget* value) {
        values_.insert(label, value);
        group->add(label, value);
    };
    auto* first = new DetailFields(3, main);
    addField(first, QStringLiteral("Category"), valueLabel(categoryName, first));
    addField(first, QStringLiteral("Status"),
             valueLabel(product.isActive ? QStringLiteral("Active") : QStringLiteral("Inactive"), first));
    main->layout()->addWidget(first);

    auto* second = new DetailFields(3, main);
    addField(second, QStringLiteral("Inventory mode"), valueLabel(inventoryModeLabel(product.inventoryMode), second));
    addField(second, QStringLiteral("Stock quantity"), valueLabel(QString::number(product.resolvedStockQuantity()), second));
    const qint64 alert = product.resolvedMinStockAlert();
    addField(second, QStringLiteral("Low stock alert"),
             valueLabel(alert >= 1 ? QString::number(alert) : QStringLiteral("Off"), second));
    main->layout()->addWidget(second);

    auto* third = new DetailFields(3, main);
    QString taxName;
    try {
        for (const TaxGroup& g : TaxConfigs(deps_.configs, deps_.main).cachedTaxGroups()) {
            if (product.taxGroupId && g.id == *product.taxGroupId) taxName = g.name;
        }
    } catch (const JsonReadError&) {
    }
    if (taxName.isEmpty())
        taxName = product.taxGroupId ? QStringLiteral("Assigned tax group") : QStringLiteral("Use license default");
    addField(third, QStringLiteral("Tax group"), valueLabel(taxName, third));
    const QString address = product.resolvedImageUrl();
    if (address.isEmpty()) {
        addField(third, QStringLiteral("Image URL"), valueLabel(QStringLiteral("Not set"), third));
    } else if (isWebAddress(address)) {
        auto* link = new QPushButton(shortAddress(address), third);
        link->setObjectName(QStringLiteral("imageLink"));
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        link->setToolTip(address);
        link->setStyleSheet(QStringLiteral("QPushButton { color: #0D6646; text-decoration: underline; border: none;"
                                           " text-align: left; padding: 0; }"));
        platform::UrlOpener* opener = deps_.urlOpener;
        connect(link, &QPushButton::clicked, link, [opener, address] {
            if (opener) opener->open(QUrl(address));
        });
        addField(third, QStringLiteral("Image URL"), link);
    } else {
        addField(third, QStringLiteral("Image URL"), valueLabel(shortAddress(address), third));
    }
    main->layout()->addWidget(third);
    column->addWidget(main);

    // Variants.
    auto* variantsCard = new EditorSurface(this);
    auto* vt = new QLabel(QStringLiteral("Variants"), variantsCard);
    vt->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    variantsCard->layout()->addWidget(vt);
    if (product.productVariants.isEmpty()) {
        variantsCard->layout()->addWidget(new QLabel(QStringLiteral("No variants"), variantsCard));
    } else {
        bool anyDiscount = false;
        for (const POSProductVariant& v : product.productVariants) anyDiscount = anyDiscount || v.discountPrice.has_value();
        QStringList columns{"Variant", "Selling price", "Cost price", "Wholesale price"};
        if (anyDiscount) columns << "Discount price";
        columns << "Unit" << "Barcode" << "Status" << "Stock quantity" << "Low stock alert";
        variants_ = new QTableWidget(product.productVariants.size(), columns.size(), variantsCard);
        variants_->setObjectName(QStringLiteral("variantsTable"));
        variants_->setHorizontalHeaderLabels(columns);
        variants_->verticalHeader()->hide();
        variants_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        variants_->setSelectionMode(QAbstractItemView::NoSelection);
        variants_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        variants_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        variants_->horizontalHeader()->setStretchLastSection(true);
        variants_->setShowGrid(false);
        variants_->setStyleSheet(QStringLiteral("QTableWidget { border: none; } QHeaderView::section { background: #F5F5F5;"
                                                " border: none; padding: 6px; font-weight: 600; }"));
        const auto money = [](const std::optional<double>& v) { return v ? QVariant(*v) : QVariant(); };
        for (int r = 0; r < product.productVariants.size(); ++r) {
            const POSProductVariant& v = product.productVariants[r];
            int c = 0;
            auto* nameItem = new QTableWidgetItem(v.name + (v.isDefault ? QStringLiteral(" (Default)") : QString()));
            QFont bold = nameItem->font();
            bold.setBold(true);
            nameItem->setFont(bold);
            variants_->setItem(r, c++, nameItem);
            QList<QVariant> amounts{money(v.sellingPrice), money(v.costPrice), money(v.wholesalePrice)};
            if (anyDiscount) amounts << money(v.discountPrice);
            for (const QVariant& a : amounts) {
                variants_->setItem(r, c, new QTableWidgetItem(a.isValid() ? Currency::formatCurrency(a, MainDB(deps_.configs).priceMultiplier())
                                                                          : QStringLiteral("Not set")));
                if (a.isValid()) {
                    variants_->item(r, c)->setForeground(Qt::transparent);
                    variants_->setCellWidget(r, c, amount(a, variants_));
                }
                ++c;
            }
            const auto orNotSet = [](const std::optional<QString>& t) {
                return t && !t->trimmed().isEmpty() ? *t : QStringLiteral("Not set");
            };
            variants_->setItem(r, c++, new QTableWidgetItem(orNotSet(v.unit)));
            variants_->setItem(r, c++, new QTableWidgetItem(orNotSet(v.barcode)));
            variants_->setItem(r, c++, new QTableWidgetItem(v.isActive ? QStringLiteral("Active") : QStringLiteral("Inactive")));
            const bool hasStock = v.inventory && v.inventory->contains(QStringLiteral("stock"));
            variants_->setItem(r, c++, new QTableWidgetItem(hasStock ? json::textOf(v.inventory->value(QStringLiteral("stock")))
                                                                     : QStringLiteral("Not set")));
            variants_->setItem(r, c++, new QTableWidgetItem(lowStockCell(v.inventory)));
        }
        variants_->resizeColumnsToContents();
        variants_->setColumnWidth(0, std::min(220, std::max(120, variants_->columnWidth(0))));
        for (int c = 1; c < columns.size(); ++c) variants_->setColumnWidth(c, std::max(110, variants_->columnWidth(c) + 16));
        int height = variants_->horizontalHeader()->height() + variants_->horizontalScrollBar()->sizeHint().height() + 4;
        for (int r = 0; r < variants_->rowCount(); ++r) height += variants_->rowHeight(r);
        variants_->setFixedHeight(height);
        variantsCard->layout()->addWidget(variants_);
    }
    column->addWidget(variantsCard);

    // Add-ons.
    auto* addonsCard = new EditorSurface(this);
    auto* at = new QLabel(QStringLiteral("Addons & Modifiers"), addonsCard);
    at->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    addonsCard->layout()->addWidget(at);
    if (product.productAddons.isEmpty()) addonsCard->layout()->addWidget(new QLabel(QStringLiteral("No modifiers"), addonsCard));
    for (int i = 0; i < product.productAddons.size(); ++i) {
        const QJsonObject& a = product.productAddons[i].map;
        if (i > 0) {
            auto* line = new QFrame(addonsCard);
            line->setFrameShape(QFrame::HLine);
            line->setStyleSheet(QStringLiteral("color: #EEEEEE;"));
            addonsCard->layout()->addWidget(line);
        }
        const QString addonName = a.contains(QStringLiteral("name")) && !a.value(QStringLiteral("name")).isNull()
                                      ? json::textOf(a.value(QStringLiteral("name")))
                                      : QStringLiteral("Unnamed addon");
        const QVariant price = addonPrice(a);
        auto* group = new DetailFields(2, addonsCard);
        group->add(QStringLiteral("Name"), addonName);
        group->add(QStringLiteral("Price"), amount(price, group));
        addons_ << std::pair{addonName, Currency::formatCurrency(price, MainDB(deps_.configs).priceMultiplier())};
        addonsCard->layout()->addWidget(group);
    }
    column->addWidget(addonsCard);
    column->addStretch(1);
}

QWidget* ProductDetailView::amount(const QVariant& minorUnits, QWidget* parent) const {
    auto* c = new Currency(&deps_.configs, parent);
    c->setAmount(minorUnits);
    const MainDB db(deps_.configs);
    const double value = minorUnits.toDouble();
    c->setAccessibleName(displayAmount(value, db.priceMultiplier()) + QStringLiteral(" ") + db.currency());
    return c;
}

QString ProductDetailView::fieldText(const QString& label) const {
    QWidget* w = values_.value(label);
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
    return {};
}

QWidget* ProductDetailView::fieldValue(const QString& label) const { return values_.value(label); }

QStringList ProductDetailView::variantColumns() const {
    QStringList out;
    if (!variants_) return out;
    for (int c = 0; c < variants_->columnCount(); ++c) out << variants_->horizontalHeaderItem(c)->text();
    return out;
}

QString ProductDetailView::variantCell(int row, const QString& column) const {
    if (!variants_) return {};
    const int c = variantColumns().indexOf(column);
    if (c < 0 || !variants_->item(row, c)) return {};
    return variants_->item(row, c)->text();
}

QString ProductDetailView::shortAddress(const QString& address) {
    // Counted as the user sees characters (a flag or an accented letter is one).
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, address);
    int count = 0;
    qsizetype at = 0;
    while (at >= 0 && at < address.size()) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0) break;
        if (++count == 30) {
            return next < address.size() ? address.left(next) + QStringLiteral("…") : address;
        }
        at = next;
    }
    return address;
}

// --- the sidebar ---------------------------------------------------------------------------------

ProductDetails::ProductDetails(CatalogueDeps deps, QList<POSCategory> categories, POSProduct product,
                               std::function<void(const POSProduct&)> onChanged, std::function<void()> onDeleted,
                               QWidget* parent)
    : QWidget(parent),
      deps_(std::move(deps)),
      categories_(std::move(categories)),
      product_(std::move(product)),
      onChanged_(std::move(onChanged)),
      onDeleted_(std::move(onDeleted)) {
    setObjectName(QStringLiteral("productDetails"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 8, 16, 8);
    bar_ = new QWidget(this);
    auto* barLayout = new QVBoxLayout(bar_);
    barLayout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    tabs_ = new QTabBar(bar_);
    tabs_->setExpanding(false);
    tabs_->setUsesScrollButtons(true);
    tabs_->setDrawBase(false);
    tabs_->addTab(lineIcon(LineIcon::Category, theme::kGrey700, 18), QStringLiteral("Details"));
    tabs_->addTab(lineIcon(LineIcon::BarChart, theme::kGrey700, 18), QStringLiteral("Stats && Reports"));
    tabs_->addTab(lineIcon(LineIcon::Refresh, theme::kGrey700, 18), QStringLiteral("Stock history"));
    tabs_->setStyleSheet(QStringLiteral("QTabBar::tab { padding: 10px 16px; font-weight: 600; color: #616161; }"
                                        "QTabBar::tab:selected { color: #0D6646; border-bottom: 2px solid #0D6646; }"));
    row->addWidget(tabs_, 0, Qt::AlignLeft);
    row->addStretch(1);
    edit_ = brandButton(QStringLiteral("Edit"), bar_);
    edit_->setIcon(lineIcon(LineIcon::Settings, Qt::white, 18));
    edit_->setMinimumSize(100, 48);
    row->addWidget(edit_);
    barLayout->addLayout(row);
    noRight_ = new QLabel(QStringLiteral("You do not have permission to edit this product."), bar_);
    noRight_->setStyleSheet(QStringLiteral("color: #9E9E9E; font-size: 12px;"));
    barLayout->addWidget(noRight_);
    layout->addWidget(bar_);

    body_ = new QStackedWidget(this);
    layout->addWidget(body_, 1);

    connect(edit_, &QPushButton::clicked, this, &ProductDetails::startEditing);
    connect(tabs_, &QTabBar::currentChanged, this, [this](int i) {
        if (!editing_ || !ProductPermissions::canUpdateProduct(deps_.auth.currentSession())) body_->setCurrentIndex(i);
    });
    connect(&deps_.auth, &AuthRepository::currentSessionChanged, this, [this] { rebuild(); });
    rebuildTabs();
    rebuild();
}

void ProductDetails::rebuildTabs() {
    if (editor_) body_->removeWidget(editor_);  // the editor stays; the tabs are built afresh
    while (body_->count() > 0) {
        QWidget* w = body_->widget(0);
        body_->removeWidget(w);
        w->deleteLater();
    }
    auto* scroll = new QScrollArea(body_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    detail_ = new ProductDetailView(deps_, categories_, product_, scroll);
    scroll->setWidget(detail_);
    whiteScrollArea(scroll, detail_);
    body_->addWidget(scroll);
    body_->addWidget(new ProductStatsTab(deps_, product_, body_));
    CatalogueDeps deps = deps_;
    history_ = new StockHistoryTab(StockHistoryTab::loaderOf([deps] {
                                       return PosProducts(deps.server, &deps.cache, deps.licenseNumber());
                                   }),
                                   product_, body_);
    body_->addWidget(history_);
    if (editor_) body_->addWidget(editor_);
    body_->setCurrentIndex(tabs_->currentIndex());
}

void ProductDetails::rebuild() {
    const bool allowed = ProductPermissions::canUpdateProduct(deps_.auth.currentSession());
    edit_->setEnabled(allowed);
    noRight_->setVisible(!allowed);
    const bool showEditor = editing_ && allowed;
    bar_->setVisible(!showEditor);
    if (showEditor) {
        if (!editor_) {
            QPointer<ProductDetails> self(this);
            editor_ = new EditProduct(
                deps_, categories_, product_,
                [self](const POSProduct& p) {
                    if (self) self->takeProduct(p);
                },
                [self](const QString&) {
                    if (self && self->onDeleted_) self->onDeleted_();
                },
                body_);
            body_->addWidget(editor_);
        }
        body_->setCurrentWidget(editor_);
    } else {
        body_->setCurrentIndex(tabs_->currentIndex());
    }
}

void ProductDetails::startEditing() {
    if (!ProductPermissions::canUpdateProduct(deps_.auth.currentSession())) return;
    editing_ = true;
    rebuild();
}

void ProductDetails::takeProduct(const POSProduct& product) {
    product_ = product;
    rebuildTabs();
    rebuild();
    if (onChanged_) onChanged_(product_);
}

ProductDetails* viewProduct(QWidget* window, CatalogueDeps deps, QList<POSCategory> categories,
                            std::function<void(const POSProduct&)> onChanged, std::function<void()> onDeleted,
                            const POSProduct& product) {
    QWidget* top = window ? window->window() : nullptr;
    const int width = top ? top->width() * 70 / 100 : 900;
    auto* details = new ProductDetails(std::move(deps), std::move(categories), product, std::move(onChanged),
                                       std::move(onDeleted));
    SidePanel::open(window, details, QStringLiteral("Product Details"), width);
    return details;
}

}  // namespace kelvora::app
