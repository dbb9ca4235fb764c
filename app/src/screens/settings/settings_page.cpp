/*
 * Builds a scrolling page from a supplied printer panel and a shop card, then keeps the card in
 * step with stored values and with the width it is given. One table drives the card's labels, the
 * keys being listened to and each redraw. A change to a listened key runs redrawShop, which passes
 * the stored values through detailText into the labels. Separately, resize events of the card's
 * surrounding area arrive through eventFilter and lead to placeCard, which sets the card's width.
 */
#include "screens/settings/settings_page.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "components/common/line_icons.h"
#include "core/storage/box.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

struct ShopDetail {
    const char* label;
    const char* key;
};
// Row order matters: the constructor appends one value label per entry, and redrawShop pairs label
// i with entry i.
constexpr ShopDetail kShopDetails[] = {
    {"Name", "branch_name"}, {"Type", "shop_type"}, {"Address", "branch_address1"}, {"Phone", "branch_phone1"}};

QStringList shopKeys() {
    QStringList keys;
    for (const ShopDetail& d : kShopDetails) keys << QString::fromLatin1(d.key);
    return keys;
}

}  // namespace

SettingsPage::SettingsPage(Box& configs, QWidget* printerPanel, QWidget* parent) : QWidget(parent), configs_(configs) {
    setObjectName(QStringLiteral("settingsPage"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(20, 20, 20, 20);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Created without a parent; setWidget below hands it, with everything inside, to the scroll
    // area, which then owns it.
    auto* panel = new QFrame;
    panel->setObjectName(QStringLiteral("settingsPanel"));
    panel->setStyleSheet(QStringLiteral("#settingsPanel { background: white; border-radius: 16px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 28));
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(0);
    if (printerPanel) column->addWidget(printerPanel);
    column->addSpacing(28);

    cardArea_ = new QWidget(panel);
    cardArea_->setMinimumWidth(1);  // the card follows the area's width, never the other way round
    // The area's own resizes, not the page's, decide the card's width, so they are watched here.
    cardArea_->installEventFilter(this);
    auto* areaRow = new QHBoxLayout(cardArea_);
    areaRow->setContentsMargins(0, 0, 0, 0);
    card_ = new QFrame(cardArea_);
    card_->setObjectName(QStringLiteral("shopCard"));
    card_->setStyleSheet(QStringLiteral("#shopCard { background: #FAFBFA; border: 1px solid #E6E8E6; border-radius: 14px; }"));
    auto* cardColumn = new QVBoxLayout(card_);
    cardColumn->setContentsMargins(18, 16, 18, 16);
    cardColumn->setSpacing(10);
    auto* titleRow = new QHBoxLayout;
    auto* icon = new QLabel(card_);
    icon->setPixmap(lineIconPixmap(LineIcon::Category, theme::kBrand, 20));
    auto* title = new QLabel(QStringLiteral("Shop"), card_);
    title->setFont(theme::appFont(16, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: #0D6646;"));
    titleRow->addWidget(icon);
    titleRow->addWidget(title, 1);
    cardColumn->addLayout(titleRow);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    grid->setColumnMinimumWidth(0, 76);
    int row = 0;
    for (const ShopDetail& d : kShopDetails) {
        auto* label = new QLabel(QString::fromLatin1(d.label), card_);
        label->setFixedWidth(76);
        label->setStyleSheet(QStringLiteral("color: #757575;"));
        auto* value = new QLabel(card_);
        value->setObjectName(QStringLiteral("shopValue"));
        value->setWordWrap(true);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(label, row, 0, Qt::AlignTop);
        grid->addWidget(value, row, 1);
        values_ << value;
        ++row;
    }
    grid->setColumnStretch(1, 1);
    cardColumn->addLayout(grid);
    areaRow->addWidget(card_);
    // Takes up the space to the right of the fixed-width card, keeping it at the left edge.
    areaRow->addStretch(1);
    column->addWidget(cardArea_);
    column->addStretch(1);
    scroll->setWidget(panel);
    root->addWidget(scroll);

    // Registered once the labels exist, because redrawShop writes to them; the direct call after
    // it fills in the first texts.
    listener_ = configs_.listen(shopKeys(), [this](const QString&) { redrawShop(); });
    redrawShop();
}

// The callback captures this, so it has to be removed before the page goes away. The Box is held
// by reference and must outlive the page.
SettingsPage::~SettingsPage() { configs_.unlisten(listener_); }

QString SettingsPage::detailText(const QJsonValue& value) {
    QString text;
    if (value.isString()) text = value.toString();
    else if (value.isDouble()) text = QString::number(value.toDouble(), 'g', 17);
    else if (value.isBool()) text = value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    text = text.trimmed();
    return text.isEmpty() ? QStringLiteral("Not available") : text;
}

void SettingsPage::redrawShop() {
    for (int i = 0; i < values_.size(); ++i) values_[i]->setText(detailText(configs_.value(QString::fromLatin1(kShopDetails[i].key))));
}

QStringList SettingsPage::shopValues() const {
    QStringList out;
    for (const QLabel* v : values_) out << v->text();
    return out;
}

int SettingsPage::cardWidth() const { return card_->width(); }

bool SettingsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cardArea_ && event->type() == QEvent::Resize) placeCard();
    // The resize is only observed; the base result lets the area handle it as usual.
    return QWidget::eventFilter(watched, event);
}

void SettingsPage::placeCard() {
    const int available = cardArea_->width();
    if (available <= 0) return;
    // From 720 pixels up the card takes half the width after a 16 pixel gap, so 720 gives 352; at
    // 719 it fills all 719.
    card_->setFixedWidth(available >= 720 ? (available - 16) / 2 : available);
}

}  // namespace kelvora::app
