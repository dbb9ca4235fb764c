#include "components/common/glossy_button.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>
#include <cmath>

#include "components/common/spinner.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

using theme::mix;
using theme::withOpacity;

bool gReducedMotion = false;
constexpr int kAnimationMs = 150;
constexpr int kIconSize = 18;
constexpr int kIconGap = 9;

qreal lerp(qreal a, qreal b, qreal t) { return a + (b - a) * t; }

GlossyButton::Look blend(const GlossyButton::Look& a, const GlossyButton::Look& b, qreal t) {
    GlossyButton::Look out = b;
    out.body = mix(a.body, b.body, t);
    out.border = mix(a.border, b.border, t);
    out.content = mix(a.content, b.content, t);
    out.shadow = mix(a.shadow, b.shadow, t);
    out.scale = lerp(a.scale, b.scale, t);
    out.lift = lerp(a.lift, b.lift, t);
    out.shadowOffset = lerp(a.shadowOffset, b.shadowOffset, t);
    out.shadowBlur = lerp(a.shadowBlur, b.shadowBlur, t);
    out.gloss = t < 0.5 ? a.gloss : b.gloss;
    return out;
}

// Buttons tell assistive technologies whether they can be pressed now (not while loading).
class GlossyButtonAccessible : public QAccessibleWidget {
public:
    explicit GlossyButtonAccessible(GlossyButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.disabled = !button()->isActionable();
        return s;
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            return button()->isLoading() ? button()->label() + QStringLiteral(", loading") : button()->label();
        }
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override {
        return button()->isActionable() ? QStringList{pressAction()} : QStringList{};
    }
    void doAction(const QString& name) override {
        if (name == pressAction() && button()->isActionable()) button()->click();
    }

private:
    GlossyButton* button() const { return static_cast<GlossyButton*>(widget()); }
};

QAccessibleInterface* glossyButtonFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("kelvora::app::GlossyButton") && object && object->isWidgetType()) {
        return new GlossyButtonAccessible(static_cast<GlossyButton*>(object));
    }
    return nullptr;
}

void installAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(glossyButtonFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace

QString enumText(GlossyButtonVariant variant) {
    switch (variant) {
        case GlossyButtonVariant::primary: return QStringLiteral("GlossyButtonVariant.primary");
        case GlossyButtonVariant::secondary: return QStringLiteral("GlossyButtonVariant.secondary");
        case GlossyButtonVariant::outline: return QStringLiteral("GlossyButtonVariant.outline");
        case GlossyButtonVariant::ghost: return QStringLiteral("GlossyButtonVariant.ghost");
    }
    return {};
}

void GlossyButton::setReducedMotion(bool reduced) { gReducedMotion = reduced; }
bool GlossyButton::reducedMotion() { return gReducedMotion; }

GlossyButton::GlossyButton(const QString& label, QWidget* parent)
    : QAbstractButton(parent), background_(theme::kBrand), animation_(new QVariantAnimation(this)), spin_(new QTimer(this)) {
    installAccessibleFactory();
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setIconSize(QSize(kIconSize, kIconSize));
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    spin_->setInterval(16);
    connect(spin_, &QTimer::timeout, this, [this] {
        spinAngle_ = (spinAngle_ + 6) % 360;
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (isActionable()) action_();
    });
    setEnabled(false);
    from_ = to_ = targetLook();
    refresh();
}

void GlossyButton::setAction(std::function<void()> action) {
    action_ = std::move(action);
    setEnabled(static_cast<bool>(action_));
    refresh();
}

void GlossyButton::setLabel(const QString& label) {
    setText(label);
    updateGeometry();
    refresh();
}

void GlossyButton::setBackgroundColor(const QColor& color) {
    background_ = color;
    refresh();
}

void GlossyButton::setForegroundColor(const QColor& color) {
    foreground_ = color;
    refresh();
}

void GlossyButton::setVariant(GlossyButtonVariant variant) {
    variant_ = variant;
    refresh();
}

void GlossyButton::setLoading(bool loading) {
    if (loading_ == loading) return;
    loading_ = loading;
    if (loading_) {
        pressed_ = false;
        setDown(false);
        spin_->start();
    } else {
        spin_->stop();
    }
    refresh();
}

void GlossyButton::setExpand(bool expand) {
    expand_ = expand;
    refresh();
}

void GlossyButton::setButtonHeight(int height) {
    height_ = std::max(8, height);
    refresh();
}

void GlossyButton::setHorizontalInset(int inset) {
    inset_ = std::max(0, inset);
    refresh();
}

void GlossyButton::setCornerRadius(qreal radius) {
    radius_ = std::max<qreal>(0, radius);
    refresh();
}

GlossyButton::Look GlossyButton::targetLook() const {
    Look look;
    const QColor bg = background_;
    const QColor fg = foreground_;
    if (showsDisabledLook()) {
        look.body = mix(bg, fg, 0.25);
        look.border = look.body;
        look.content = mix(fg, bg, 0.45);
        look.shadow = Qt::transparent;
        return look;
    }
    const bool active = isActionable();
    const bool pressed = active && pressed_;
    const bool hovered = active && hovered_ && !pressed;
    look.content = fg;
    switch (variant_) {
        case GlossyButtonVariant::primary:
        case GlossyButtonVariant::secondary: {
            const QColor base = variant_ == GlossyButtonVariant::primary ? bg : mix(bg, fg, 0.12);
            look.body = hovered ? mix(base, fg, 0.09) : pressed ? mix(base, fg, 0.05) : base;
            look.border = variant_ == GlossyButtonVariant::primary ? mix(bg, fg, 0.03) : mix(bg, fg, 0.24);
            look.gloss = true;
            look.shadow = withOpacity(Qt::black, pressed ? 0.08 : 0.14);
            look.shadowOffset = pressed ? 1 : hovered ? 3 : 2;
            look.shadowBlur = pressed ? 1 : hovered ? 6 : 3;
            break;
        }
        case GlossyButtonVariant::outline:
        case GlossyButtonVariant::ghost:
            look.body = hovered ? withOpacity(fg, 0.10) : pressed ? withOpacity(fg, 0.18) : QColor(Qt::transparent);
            look.border = variant_ == GlossyButtonVariant::outline ? fg : QColor(Qt::transparent);
            look.shadow = Qt::transparent;
            break;
    }
    look.scale = pressed ? 0.96 : 1.0;
    look.lift = hovered && !gReducedMotion ? 1 : 0;
    return look;
}

GlossyButton::Look GlossyButton::currentLook() const {
    if (animation_->state() != QAbstractAnimation::Running) return to_;
    return blend(from_, to_, animation_->currentValue().toReal());
}

void GlossyButton::refresh() {
    setSizePolicy(expand_ ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    const Look target = targetLook();
    const Look now = currentLook();
    animation_->stop();
    from_ = now;
    to_ = target;
    if (!gReducedMotion && isVisible()) {
        animation_->setDuration(kAnimationMs);
        animation_->start();
    }
    updateGeometry();
    updateAccessibility();
    update();
}

void GlossyButton::updateAccessibility() {
    const QString name = loading_ ? text() + QStringLiteral(", loading") : text();
    if (accessibleName() != name) setAccessibleName(name);
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.disabled = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    }
}

QSize GlossyButton::sizeHint() const {
    const QFont f = theme::appFont(14, 600);
    const QFontMetricsF metrics(f);
    // Rounded up with a pixel to spare, so the painted label is never cut at its own width.
    int content = static_cast<int>(std::ceil(metrics.horizontalAdvance(text()))) + 1;
    if (!icon().isNull()) content += kIconSize + kIconGap;
    return {content + 2 * inset_ + 2 * kMargin, height_ + 2 * kMargin};
}

QSize GlossyButton::minimumSizeHint() const {
    return {2 * inset_ + 2 * kMargin + 24, height_ + 2 * kMargin};
}

void GlossyButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Look look = currentLook();
    const QRectF body = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);

    p.translate(body.center());
    p.scale(look.scale, look.scale);
    p.translate(-body.center() + QPointF(0, -look.lift));

    QPainterPath shape;
    shape.addRoundedRect(body, radius_, radius_);

    if (look.shadow.alpha() > 0) {
        // A soft shadow: a few widening layers below the body.
        const int layers = std::max(1, static_cast<int>(look.shadowBlur));
        for (int i = layers; i >= 1; --i) {
            QColor c = look.shadow;
            c.setAlphaF(look.shadow.alphaF() / static_cast<float>(layers));
            QPainterPath layer;
            const qreal spread = i * 0.6;
            layer.addRoundedRect(body.translated(0, look.shadowOffset).adjusted(-spread, -spread, spread, spread), radius_ + spread,
                                 radius_ + spread);
            p.fillPath(layer, c);
        }
    }

    p.fillPath(shape, look.body);
    if (look.gloss) {
        QLinearGradient gloss(body.topLeft(), body.bottomLeft());
        gloss.setColorAt(0.0, mix(look.body, Qt::white, 0.07));
        gloss.setColorAt(0.65, look.body);
        gloss.setColorAt(1.0, mix(look.body, Qt::black, 0.08));
        p.fillPath(shape, gloss);
    }
    if (look.border.alpha() > 0) {
        p.setPen(QPen(look.border, 1));
        p.drawPath(shape);
    }
    if (hasKeyboardFocusRing()) {
        p.setPen(QPen(withOpacity(background_, 0.65), 3));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(body.adjusted(-2, -2, 2, 2), radius_ + 2, radius_ + 2);
    }

    const QRectF content = body.adjusted(inset_, 1, -inset_, -1);
    if (loading_) {
        const QRectF square(content.center() - QPointF(9, 9), QSizeF(18, 18));
        Spinner::paintArc(p, square, look.content, 2, spinAngle_);
        return;  // the content keeps its place, fully transparent
    }
    const QFont f = theme::appFont(14, 600);
    p.setFont(f);
    const QFontMetrics metrics(f);
    const bool hasIcon = !icon().isNull();
    const int iconWidth = hasIcon ? kIconSize + kIconGap : 0;
    const int available = std::max(0, static_cast<int>(content.width()) - iconWidth);
    const QString shown = metrics.elidedText(text(), Qt::ElideRight, available);
    const qreal used = iconWidth + metrics.horizontalAdvance(shown);
    qreal x = content.left() + std::max<qreal>(0, (content.width() - used) / 2);
    if (hasIcon) {
        // Icons are tinted with the content colour.
        QPixmap pm = icon().pixmap(QSize(kIconSize, kIconSize), devicePixelRatioF());
        QPainter tint(&pm);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(pm.rect(), look.content);
        tint.end();
        p.drawPixmap(QRectF(x, content.center().y() - kIconSize / 2.0, kIconSize, kIconSize), pm, pm.rect());
        x += iconWidth;
    }
    p.setPen(look.content);
    p.drawText(QRectF(x, content.top(), used - iconWidth + 1, content.height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
}

void GlossyButton::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    refresh();
    QAbstractButton::enterEvent(event);
}

void GlossyButton::leaveEvent(QEvent* event) {
    hovered_ = false;
    pressed_ = false;
    refresh();
    QAbstractButton::leaveEvent(event);
}

void GlossyButton::mousePressEvent(QMouseEvent* event) {
    if (!isActionable()) {
        event->accept();  // swallowed: a loading button takes no press
        return;
    }
    pressed_ = true;
    refresh();
    QAbstractButton::mousePressEvent(event);
}

void GlossyButton::mouseReleaseEvent(QMouseEvent* event) {
    const bool wasPressed = pressed_;
    pressed_ = false;
    if (wasPressed) refresh();
    if (!isActionable()) {
        setDown(false);
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void GlossyButton::keyPressEvent(QKeyEvent* event) {
    const bool activates = event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (activates && !isActionable()) {
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat()) {
        click();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        pressed_ = true;
        refresh();
    }
    QAbstractButton::keyPressEvent(event);
}

void GlossyButton::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && pressed_) {
        pressed_ = false;
        refresh();
    }
    if (!isActionable() && event->key() == Qt::Key_Space) {
        setDown(false);
        event->accept();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

void GlossyButton::focusInEvent(QFocusEvent* event) {
    focused_ = true;
    // The ring belongs to keyboard navigation, not to a click.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
                     event->reason() == Qt::ShortcutFocusReason;
    refresh();
    QAbstractButton::focusInEvent(event);
}

void GlossyButton::focusOutEvent(QFocusEvent* event) {
    focused_ = false;
    keyboardFocus_ = false;
    refresh();
    QAbstractButton::focusOutEvent(event);
}

GlossyButton* primaryButton(const QIcon& icon, const QString& label, std::function<void()> action, const QColor& background,
                            QWidget* parent) {
    auto* button = new GlossyButton(label, parent);
    button->setIcon(icon);
    button->setVariant(GlossyButtonVariant::primary);
    button->setBackgroundColor(background.isValid() ? background : theme::kBrand);
    button->setForegroundColor(Qt::white);
    button->setButtonHeight(64);
    button->setHorizontalInset(20);
    button->setCornerRadius(9);
    button->setExpand(false);
    button->setLoading(false);
    button->setAction(std::move(action));
    return button;
}

}  // namespace kelvora::app
