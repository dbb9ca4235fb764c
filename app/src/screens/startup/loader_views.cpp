/*
 * Paints and lays out the start-up visuals: an animated splash and a failure card, both on the
 * same plain ground colour. Showing the splash restarts an animation whose values reach the brand
 * mark as a scale, and each new scale schedules a repaint. The failure card holds no retry logic;
 * it forwards its button's click as a signal and shows the message it was given. Custom drawing
 * happens in the paintEvent overrides, while the rest comes from child widgets and style sheets.
 */
#include "screens/startup/loader_views.h"

#include <QEasingCurve>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "app_assets.h"
#include "theme/theme.h"

namespace kelvora::app {

namespace {

constexpr int kMarkHeight = 100;

void paintGround(QWidget* w) {
    QPainter p(w);
    // The constant carries no alpha; fromRgb ignores that part and gives an opaque colour.
    p.fillRect(w->rect(), QColor::fromRgb(kLoaderGround));
}

// A cloud with a stroke through it, in `colour`, centred in `box`.
void paintCloudOff(QPainter& p, const QRectF& box, const QColor& colour) {
    // Paired with restore() at the end, so the caller's pen, brush and render hints survive this
    // call.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF c = box.center();
    // Everything is measured in 24ths of the box width: a box 36 wide gives s = 1.5, so the 1.8
    // stroke comes out 2.7 pixels thick.
    const double s = box.width() / 24.0;
    QPainterPath cloud;
    cloud.addEllipse(QPointF(c.x() - 3.5 * s, c.y() + 1 * s), 4 * s, 4 * s);
    cloud.addEllipse(QPointF(c.x() + 1 * s, c.y() - 1.5 * s), 5.5 * s, 5.5 * s);
    cloud.addEllipse(QPointF(c.x() + 5 * s, c.y() + 1.5 * s), 3.5 * s, 3.5 * s);
    cloud.addRoundedRect(QRectF(c.x() - 7.5 * s, c.y() + 1 * s, 16 * s, 4 * s), 2 * s, 2 * s);
    p.setPen(QPen(colour, 1.8 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // simplified() merges the overlapping ellipses and the rounded base into one outline. Drawn
    // directly, their inner edges would show, because the shape is not filled.
    p.drawPath(cloud.simplified());
    p.drawLine(QPointF(c.x() - 9 * s, c.y() - 8 * s), QPointF(c.x() + 9 * s, c.y() + 9 * s));
    p.restore();
}

}  // namespace

// ---------------------------------------------------------------------------

BrandMark::BrandMark(QWidget* parent) : QWidget(parent) {
    // The widget keeps this size at every scale, so the animation repaints the logo without moving
    // the layout around it.
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("Kelvora"));
}

QSize BrandMark::sizeHint() const { return {320, kMarkHeight}; }

void BrandMark::setScale(double scale) {
    scale_ = scale;
    update();
}

void BrandMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QImage& logo = appLogo();
    if (logo.isNull()) return;
    // The origin moves to the centre before scaling, so the logo grows evenly outward and not from
    // the top left corner.
    p.translate(width() / 2.0, height() / 2.0);
    p.scale(scale_, scale_);
    // The app's logo, as high as the mark.
    const QSizeF shown = QSizeF(logo.size()).scaled(QSizeF(width(), kMarkHeight), Qt::KeepAspectRatio);
    // A 400 x 200 logo fits into 320 x 100 as 200 x 100 and is drawn from (-100, -50); at scale
    // 0.9 it covers 180 x 90.
    p.drawImage(QRectF(QPointF(-shown.width() / 2, -shown.height() / 2), shown), logo);
}

// ---------------------------------------------------------------------------

SplashLoader::SplashLoader(QWidget* parent)
    : QWidget(parent), mark_(new BrandMark(this)), status_(new QLabel(this)), grow_(new QVariantAnimation(this)) {
    setObjectName(QStringLiteral("splashLoader"));
    auto* column = new QVBoxLayout(this);
    column->setAlignment(Qt::AlignCenter);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(mark_, 0, Qt::AlignHCenter);
    column->addSpacing(60);

    // One fixed width holds the bar and the label together, so a long status wraps within 220
    // pixels instead of widening the column.
    auto* block = new QWidget(this);
    block->setFixedWidth(220);
    auto* blockColumn = new QVBoxLayout(block);
    blockColumn->setContentsMargins(0, 0, 0, 0);
    blockColumn->setSpacing(16);
    auto* bar = new QProgressBar(block);
    bar->setObjectName(QStringLiteral("splashProgress"));
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedHeight(2);
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: #E6E3DE; border: none; border-radius: 1px; }"
                                      "QProgressBar::chunk { background: %1; border-radius: 1px; }")
                           .arg(theme::kBrand.name()));
    status_->setObjectName(QStringLiteral("splashStatus"));
    status_->setAlignment(Qt::AlignCenter);
    status_->setWordWrap(true);
    QFont font = theme::appFont(11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1);
    status_->setFont(font);
    status_->setStyleSheet(QStringLiteral("color: #8A8A8A;"));
    blockColumn->addWidget(bar);
    blockColumn->addWidget(status_);
    column->addWidget(block, 0, Qt::AlignHCenter);
    column->addStretch(1);

    // OutExpo covers most of the way from 0.9 to 1.0 early and then eases into full size.
    grow_->setStartValue(0.9);
    grow_->setEndValue(1.0);
    grow_->setDuration(1000);
    grow_->setEasingCurve(QEasingCurve::OutExpo);
    connect(grow_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) { mark_->setScale(v.toDouble()); });
}

// The upper-case text is what gets stored, so statusText returns that form and not the string
// passed in.
void SplashLoader::setStatus(const QString& status) { status_->setText(status.toUpper()); }
QString SplashLoader::statusText() const { return status_->text(); }

void SplashLoader::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Sets the small size at once, so that the first frame does not show the scale left by an
    // earlier run. start() has no effect on a running animation, hence the stop() before it.
    mark_->setScale(0.9);
    grow_->stop();
    grow_->start();
}

void SplashLoader::paintEvent(QPaintEvent*) { paintGround(this); }

// ---------------------------------------------------------------------------

namespace {

// A pale 72 x 72 disc behind the cloud icon. The icon's box starts at 18 and is 36 wide, which
// leaves 18 on the far side too and so centres it.
class CloudOffBadge : public QWidget {
public:
    explicit CloudOffBadge(QWidget* parent) : QWidget(parent) { setFixedSize(72, 72); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xFD, 0xEC, 0xEA));
        p.drawEllipse(rect());
        paintCloudOff(p, QRectF(18, 18, 36, 36), theme::kFailure);
    }
};

}  // namespace

BootstrapError::BootstrapError(QWidget* parent) : QWidget(parent), message_(new QLabel), retry_(new QPushButton) {
    setObjectName(QStringLiteral("bootstrapError"));
    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);

    auto* card = new QFrame(this);
    card->setObjectName(QStringLiteral("bootstrapErrorCard"));
    card->setMaximumWidth(420);
    card->setMinimumWidth(360);
    // The id selector keeps the white background and the rounding to the card itself; a rule
    // without it would also apply to the child widgets.
    card->setStyleSheet(QStringLiteral("#bootstrapErrorCard { background: white; border-radius: 24px; }"));
    auto* shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(40);
    shadow->setOffset(0, 12);
    shadow->setColor(QColor(0, 0, 0, 28));
    card->setGraphicsEffect(shadow);

    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(0);
    column->addWidget(new CloudOffBadge(card), 0, Qt::AlignHCenter);
    column->addSpacing(24);
    auto* title = new QLabel(QStringLiteral("Startup Failed"), card);
    title->setFont(theme::appFont(22, QFont::Bold));
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kInk.name()));
    column->addWidget(title);
    column->addSpacing(12);
    // Created without a parent, the label joins the card here, which then owns it; the retry
    // button is handled the same way.
    message_->setParent(card);
    message_->setObjectName(QStringLiteral("bootstrapErrorMessage"));
    message_->setWordWrap(true);
    message_->setAlignment(Qt::AlignCenter);
    message_->setFont(theme::appFont(14));
    message_->setStyleSheet(QStringLiteral("color: %1;").arg(theme::kGrey700.name()));
    column->addWidget(message_);
    column->addSpacing(32);
    retry_->setParent(card);
    retry_->setText(QStringLiteral("Retry Connection"));
    retry_->setObjectName(QStringLiteral("retryConnection"));
    retry_->setMinimumHeight(52);
    retry_->setCursor(Qt::PointingHandCursor);
    retry_->setFont(theme::appFont(15, QFont::Bold));
    retry_->setStyleSheet(theme::brandButtonStyle());
    column->addWidget(retry_);
    outer->addWidget(card, 0, Qt::AlignCenter);
    // The click is passed on signal to signal, and whoever is connected decides what a retry does.
    connect(retry_, &QPushButton::clicked, this, &BootstrapError::retryRequested);
}

void BootstrapError::setMessage(const QString& message) { message_->setText(message); }
QString BootstrapError::messageText() const { return message_->text(); }

void BootstrapError::paintEvent(QPaintEvent*) { paintGround(this); }

}  // namespace kelvora::app
