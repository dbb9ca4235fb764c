/*
 * Shows a money amount beside its currency sign. The amount widget reads the code and multiplier,
 * from the configuration box or its own fields, and passes the code to the sign widget and the
 * formatted amount to a label. Its setters store a value and end in refresh(), which reapplies
 * everything. The sign widget paints a glyph of the icon font, a drawn shape where that font is
 * absent, or the code as text, and its size hint follows the same choice.
 */
#include "components/widgets/currency.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include "core/storage/box.h"
#include "theme/theme.h"
#include "utils/price.h"

namespace kelvora::app {

namespace {

constexpr const char* kIconFont = "Currency";

// The dirham sign: a D whose stem is crossed by two bars that reach out to the left.
void drawDirham(QPainter& p, const QRectF& r, const QColor& c) {
    // Measures are shares of the height, so the sign scales as a whole. The pen has a floor: at a
    // height of 10 the share is 1.1, and 1.2 is used.
    const qreal s = r.height();
    QPen pen(c, std::max<qreal>(1.2, s * 0.11));
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal stem = r.left() + s * 0.28;
    QPainterPath d;
    d.moveTo(stem, r.top() + s * 0.08);
    d.lineTo(stem, r.bottom() - s * 0.08);
    d.moveTo(stem, r.top() + s * 0.08);
    // The control points lie beyond the right edge, but the curve covers three quarters of the way
    // to them. In a box 10 by 10 the stem is at 2.8 and the controls at 10.5, so the bow reaches
    // about 8.6 and stays inside.
    d.cubicTo(r.right() + s * 0.05, r.top() + s * 0.08, r.right() + s * 0.05, r.bottom() - s * 0.08, stem, r.bottom() - s * 0.08);
    p.drawPath(d);
    QPen bar(c, std::max<qreal>(1.0, s * 0.08));
    p.setPen(bar);
    p.drawLine(QPointF(r.left(), r.top() + s * 0.40), QPointF(r.right() - s * 0.02, r.top() + s * 0.40));
    p.drawLine(QPointF(r.left(), r.top() + s * 0.60), QPointF(r.right() - s * 0.02, r.top() + s * 0.60));
}

// The riyal sign: two upright strokes, the right one bending at its foot, crossed by two
// rising bars.
void drawRiyal(QPainter& p, const QRectF& r, const QColor& c) {
    const qreal s = r.height();
    QPen pen(c, std::max<qreal>(1.2, s * 0.11));
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const qreal x1 = r.left() + s * 0.30;
    const qreal x2 = r.left() + s * 0.58;
    p.drawLine(QPointF(x1, r.top() + s * 0.06), QPointF(x1, r.bottom() - s * 0.14));
    QPainterPath right;
    right.moveTo(x2, r.top() + s * 0.06);
    right.lineTo(x2, r.bottom() - s * 0.30);
    // The control point sits below the stroke's end, which makes the foot turn smoothly to the
    // left and pass under the first stroke.
    right.quadTo(x2, r.bottom() - s * 0.06, r.left() + s * 0.16, r.bottom() - s * 0.10);
    p.drawPath(right);
    // Both bars climb by 0.18 of the height, so they run parallel, the second 0.24 lower.
    p.drawLine(QPointF(r.left() + s * 0.08, r.top() + s * 0.52), QPointF(r.right() - s * 0.04, r.top() + s * 0.34));
    p.drawLine(QPointF(r.left() + s * 0.08, r.top() + s * 0.76), QPointF(r.right() - s * 0.04, r.top() + s * 0.58));
}

// The rial sign: the letters "ر.ع." at the sign's size.
void drawRial(QPainter& p, const QRectF& r, const QColor& c) {
    QFont f = p.font();
    // The floor of 1 matters for tiny signs because a pixel size of 0 is not valid for a font. At
    // a height of 10 the result is 9.
    f.setPixelSize(std::max(1, static_cast<int>(r.height() * 0.95)));
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignCenter, QString::fromUtf8("\xd8\xb1.\xd8\xb9."));
}

}  // namespace

// With a fixed policy the layout gives the widget exactly its size hint, so setters that change
// the hint must call updateGeometry().
CurrencySign::CurrencySign(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }

// Asks the font database on each call, so a font registered later is picked up at the next paint.
bool CurrencySign::iconFontInstalled() { return QFontDatabase::families().contains(QLatin1String(kIconFont)); }

void CurrencySign::setCode(const QString& code) {
    code_ = code;
    setAccessibleName(code);
    updateGeometry();
    update();
}

void CurrencySign::setColor(const QColor& color) {
    color_ = color;
    update();
}

void CurrencySign::setSignSize(int size) {
    size_ = std::max(1, size);
    updateGeometry();
    update();
}

// The comparison is exact and case-sensitive: "aed" gives the null char and is shown as text.
QChar CurrencySign::glyph() const {
    if (code_ == QLatin1String("AED")) return QChar(0xE002);
    if (code_ == QLatin1String("OMR")) return QChar(0xE003);
    if (code_ == QLatin1String("SAR")) return QChar(0xE001);
    return {};
}

bool CurrencySign::isGlyph() const { return !glyph().isNull(); }

// These gaps are fixed pixels and do not grow with the sign size.
int CurrencySign::spaceAfter() const {
    if (code_ == QLatin1String("AED")) return 3;
    if (code_ == QLatin1String("OMR")) return 15;
    return 0;
}

// Text must be measured in the same font that paintEvent() uses, or the code would be cut off. The
// drawn "OMR" letters are wider than they are high, so they are measured too. Otherwise the width
// equals the sign size: size 10 gives 10 by 12.
QSize CurrencySign::sizeHint() const {
    if (!isGlyph()) {
        const QFontMetrics m(theme::appFont(size_, QFont::DemiBold));
        return {m.horizontalAdvance(code_), m.height()};
    }
    if (code_ == QLatin1String("OMR") && !iconFontInstalled()) {
        QFont f = font();
        f.setPixelSize(size_);
        return {QFontMetrics(f).horizontalAdvance(QString::fromUtf8("\xd8\xb1.\xd8\xb9.")) + 2, size_ + 2};
    }
    return {size_, size_ + 2};
}

void CurrencySign::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // An unset colour falls back to the palette's text colour.
    const QColor c = color_.isValid() ? color_ : palette().color(QPalette::WindowText);
    if (!isGlyph()) {
        p.setFont(theme::appFont(size_, QFont::DemiBold));
        p.setPen(c);
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, code_);
        return;
    }
    // Centres the sign vertically: with a height of 12 and a size of 10 it starts at 1.
    const QRectF box(0, (height() - size_) / 2.0, width(), size_);
    if (iconFontInstalled()) {
        QFont f{QString(QLatin1String(kIconFont))};
        f.setPixelSize(size_);
        p.setFont(f);
        p.setPen(c);
        p.drawText(box, Qt::AlignCenter, QString(glyph()));
        return;
    }
    // Of the codes that have a glyph, only "OMR" is left for the last branch.
    if (code_ == QLatin1String("AED")) drawDirham(p, box, c);
    else if (code_ == QLatin1String("SAR")) drawRiyal(p, box, c);
    else drawRial(p, box, c);
}

// The box is held as a plain pointer and read at every refresh, so it must outlive this widget.
Currency::Currency(const Box* configs, QWidget* parent)
    : QWidget(parent), configs_(configs), sign_(new CurrencySign(this)), signSpace_(new QWidget(this)), amountLabel_(new QLabel(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* signColumn = new QVBoxLayout;
    signColumn->setContentsMargins(0, 1, 0, 0);  // 1 of space above the sign
    signColumn->addWidget(sign_);
    row->addLayout(signColumn);
    row->addWidget(signSpace_);
    // Comes on top of the sign's own space, so the amount starts 6 pixels after "AED", 18 after
    // "OMR" and 3 after other signs.
    row->addSpacing(3);
    amountLabel_->setTextFormat(Qt::PlainText);
    row->addWidget(amountLabel_);
    row->addStretch(1);
    sign_->setSignSize(10);
    refresh();
}

void Currency::setAmount(const QVariant& amount) {
    amount_ = amount;
    refresh();
}

void Currency::setColor(const QColor& color) {
    color_ = color;
    refresh();
}

void Currency::setFontSize(int size) {
    fontSize_ = std::max(1, size);
    refresh();
}

void Currency::setSignSize(int size) {
    sign_->setSignSize(size);
    refresh();
}

void Currency::setFontWeight(std::optional<int> weight) {
    fontWeight_ = weight;
    refresh();
}

// With a configuration box the code is stored but not used, since refresh() takes the box's value
// instead.
void Currency::setCurrencyCode(const QString& code) {
    code_ = code;
    refresh();
}

void Currency::setMultiplier(qint64 multiplier) {
    multiplier_ = multiplier;
    refresh();
}

// The variant's type picks the overload: floating types go on as double, the listed integers as a
// 64-bit number, anything else as its text. A variant with no text form gives the empty string.
QString Currency::formatCurrency(const QVariant& amount, qint64 multiplier) {
    if (!amount.isValid() || amount.isNull()) return {};
    switch (amount.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float: return displayAmount(amount.toDouble(), multiplier);
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
        case QMetaType::ULongLong: return displayAmount(amount.toLongLong(), multiplier);
        default: break;
    }
    const QString text = amount.toString();
    if (text.isEmpty()) return {};
    return displayAmount(text, multiplier);
}

QString Currency::amountText() const { return amountLabel_->text(); }

void Currency::refresh() {
    QString code = code_;
    qint64 multiplier = multiplier_;
    if (configs_) {
        const QJsonValue c = configs_->value(QStringLiteral("branch_currency"));
        // A missing, empty or non-text entry falls back to "AED", not to the code given through
        // the setter.
        code = c.isString() && !c.toString().isEmpty() ? c.toString() : QStringLiteral("AED");
        const QJsonValue m = configs_->value(QStringLiteral("currency_multiplier"));
        bool ok = false;
        // The multiplier may be stored as a number or as text: 1000 and " 1000 " both give 1000. A
        // missing entry or text such as "abc" leaves ok false, and 100 is used.
        const qint64 read = m.isDouble() ? static_cast<qint64>(m.toDouble()) : m.toString().trimmed().toLongLong(&ok);
        multiplier = (m.isDouble() || ok) ? read : 100;
    }
    sign_->setCode(code);
    sign_->setColor(color_);
    signSpace_->setFixedWidth(sign_->isGlyph() ? sign_->spaceAfter() : 0);
    amountLabel_->setText(formatCurrency(amount_, multiplier));
    // Hiding the empty label leaves the sign standing alone.
    amountLabel_->setVisible(!amountLabel_->text().isEmpty());
    amountLabel_->setFont(theme::appFont(fontSize_, fontWeight_.value_or(600)));
    QPalette palette = amountLabel_->palette();
    palette.setColor(QPalette::WindowText, color_.isValid() ? color_ : QColor(theme::kInk));
    amountLabel_->setPalette(palette);
}

}  // namespace kelvora::app
