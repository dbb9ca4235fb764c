/*
 * Builds the small widgets that the shift views are put together from: cards, rows, boxes, headers
 * and the note field. The builders keep no state; they return a new widget without a parent, which
 * the caller must place in a layout or hand to box() or header(). Widgets passed in are taken over
 * by the widget returned and are deleted with it. Text goes through label() and signed amounts
 * through amount(), which keeps fonts and colours alike, and divided() adds the line between rows.
 */
#include "screens/shift/shift_rows.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "components/widgets/currency.h"
#include "theme/theme.h"

namespace kelvora::app::shift_rows {

namespace {

// The colour is set through the palette, for active, inactive and disabled state alike, so the
// label needs no style sheet of its own.
QLabel* label(const QString& text, int size, int weight, const QColor& color, QWidget* parent = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setFont(theme::appFont(size, weight));
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

// The Maximum policy keeps the widget from growing past its size hint, so spare width in a row
// goes to the stretch instead.
Currency* amount(double value, const Box* configs, QWidget* parent) {
    auto* c = new Currency(configs, parent);
    c->setFontSize(15);
    c->setSignSize(10);
    c->setColor(theme::kInk);
    c->setAmount(value);
    c->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    return c;
}

// Returns the row itself when it is last, otherwise a holder with the row and a 1 px line under
// it. The result is therefore not always the named row: an "infoRow" may be a child of what the
// caller gets. Three rows flagged false, false, true show two lines.
QWidget* divided(QWidget* row, bool last) {
    if (last) return row;
    auto* holder = new QWidget;
    auto* v = new QVBoxLayout(holder);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    row->setParent(holder);
    v->addWidget(row);
    auto* line = new QFrame(holder);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: #E6E8E6;"));
    v->addWidget(line);
    return holder;
}

}  // namespace

QWidget* statCard(const QString& text, double value, const QColor& background, const Box* configs) {
    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("statCard"));
    card->setFixedWidth(146);
    // The selector limits the rule to the card, so the labels inside get no background or
    // rounding. It must match the object name set above.
    card->setStyleSheet(QStringLiteral("#statCard { background: %1; border-radius: 14px; }").arg(background.name()));
    auto* v = new QVBoxLayout(card);
    v->setContentsMargins(14, 12, 14, 12);
    v->setSpacing(6);
    v->addWidget(label(text, 12, QFont::DemiBold, theme::kGrey700, card));
    v->addWidget(amount(value, configs, card));
    return card;
}

QWidget* infoRow(const QString& text, double value, bool last, const Box* configs) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("infoRow"));
    // The name is on the row here, while detailRow, summaryRow and metaRow put it on the value
    // label.
    row->setAccessibleName(text);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 9, 0, 9);
    h->addWidget(label(text, 14, QFont::Medium, theme::kGrey700, row));
    h->addStretch(1);
    h->addWidget(amount(value, configs, row), 0, Qt::AlignRight | Qt::AlignVCenter);
    return divided(row, last);
}

QWidget* detailRow(const QString& text, const QString& value, bool last) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 9, 0, 9);
    h->addWidget(label(text, 14, QFont::Normal, theme::kGrey700, row));
    h->addStretch();
    auto* v = label(value, 14, QFont::Bold, theme::kInk, row);
    v->setObjectName(QStringLiteral("detailValue"));
    v->setAccessibleName(text);
    h->addWidget(v);
    return divided(row, last);
}

QLabel* sectionTitle(const QString& title) {
    auto* l = label(title.toUpper(), 11, QFont::Bold, theme::kGrey500);
    // font() gives no way to change the label in place, so a copy is altered and set again.
    // Absolute spacing adds 1.4 pixels between letters.
    QFont f = l->font();
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.4);
    l->setFont(f);
    l->setObjectName(QStringLiteral("sectionTitle"));
    return l;
}

// Emphasis turns the label from grey to ink and both texts bold. A given valueColor wins in either
// case and colours the value alone. No divider is drawn.
QWidget* summaryRow(const QString& text, const QString& value, bool emphasised, std::optional<QColor> valueColor) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("summaryRow"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 4);
    h->addWidget(label(text, 14, emphasised ? QFont::Bold : QFont::Normal,
                       emphasised ? theme::kInk : theme::kGrey700, row));
    h->addStretch();
    auto* v = label(value, 14, emphasised ? QFont::Bold : QFont::DemiBold, valueColor.value_or(theme::kInk), row);
    v->setObjectName(QStringLiteral("summaryValue"));
    v->setAccessibleName(text);
    h->addWidget(v);
    return row;
}

QWidget* metaRow(const QString& text, const QString& value) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 2, 0, 2);
    auto* l = label(text, 12, QFont::Normal, theme::kGrey500, row);
    // A fixed width makes the values of stacked rows start at the same x position.
    l->setFixedWidth(72);
    h->addWidget(l);
    auto* v = label(value, 13, QFont::DemiBold, theme::kInk, row);
    v->setObjectName(QStringLiteral("metaValue"));
    v->setAccessibleName(text);
    h->addWidget(v, 1);
    return row;
}

// Rows are added in list order. Each must be non-null and appear once, since the frame becomes its
// parent.
QWidget* box(const QList<QWidget*>& rows, const QColor& fill) {
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("shiftBox"));
    // QLabel and the divider lines are QFrames too, so a rule without the object name would draw
    // the border around them as well.
    frame->setStyleSheet(QStringLiteral("#shiftBox { background: %1; border: 1px solid #E6E8E6; border-radius: 14px; }")
                             .arg(fill.name()));
    auto* v = new QVBoxLayout(frame);
    v->setContentsMargins(16, 8, 16, 8);
    v->setSpacing(0);
    for (QWidget* r : rows) {
        r->setParent(frame);
        v->addWidget(r);
    }
    return frame;
}

QWidget* iconBadge(LineIcon icon, const QColor& color) {
    auto* badge = new QLabel;
    badge->setFixedSize(44, 44);
    badge->setAlignment(Qt::AlignCenter);
    badge->setPixmap(lineIconPixmap(icon, color, 24));
    // A radius of 22 is half of 44, which makes the square a circle. HexArgb is needed because the
    // plain name() drops the alpha, and the tint would come out at full strength.
    badge->setStyleSheet(QStringLiteral("background: %1; border-radius: 22px;").arg(theme::withOpacity(color, 0.12).name(QColor::HexArgb)));
    return badge;
}

// The icon and the trailing widget may be null, and an empty subtitle adds no label. The texts
// take the stretch, which pushes the trailing widget to the right edge.
QWidget* header(QWidget* icon, const QString& title, const QString& subtitle, QWidget* trailing) {
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    if (icon) {
        icon->setParent(row);
        h->addWidget(icon, 0, Qt::AlignTop);
    }
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* t = label(title, 20, QFont::Bold, theme::kInk, row);
    t->setObjectName(QStringLiteral("dialogTitle"));
    texts->addWidget(t);
    if (!subtitle.isEmpty()) {
        auto* s = label(subtitle, 13, QFont::Normal, theme::kGrey700, row);
        s->setObjectName(QStringLiteral("dialogSubtitle"));
        s->setWordWrap(true);
        texts->addWidget(s);
    }
    h->addLayout(texts, 1);
    if (trailing) {
        trailing->setParent(row);
        h->addWidget(trailing, 0, Qt::AlignTop);
    }
    return row;
}

QWidget* notesField(QPlainTextEdit* field, const QString& text, const QString& hint) {
    auto* holder = new QWidget;
    auto* v = new QVBoxLayout(holder);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    // Keep this the only QLabel in the holder: the cash movement dialog finds the caption by type
    // in order to rename it.
    auto* caption = new QLabel(text, holder);
    caption->setProperty("role", QStringLiteral("fieldLabel"));  // the look of the other field labels
    caption->setBuddy(field);
    v->addWidget(caption);
    field->setParent(holder);
    field->setPlaceholderText(hint);
    field->setAccessibleName(text);
    // Tab moves to the next control instead of putting a tab character into the note.
    field->setTabChangesFocus(true);
    const int line = field->fontMetrics().lineSpacing();
    // The height follows the font: a line spacing of 16 gives 16 * 3 + 22 = 70 pixels. Longer
    // notes scroll.
    field->setFixedHeight(line * 3 + 22);
    field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #F5F5F5; border: 1px solid #E0E0E0; border-radius: 12px;"
                                        " padding: 6px 8px; } QPlainTextEdit:focus { border: 1px solid #0D6646; }"));
    v->addWidget(field);
    return holder;
}

// The locale is fixed, so month names and AM/PM do not follow the system language. With "dd MMM,
// hh:mm AP", 14:07 on 5 March reads "05 Mar, 02:07 PM". The moment is shown in its own time zone,
// without conversion.
QString formatTime(const QDateTime& moment, const QString& pattern) {
    return QLocale(QLocale::English, QLocale::UnitedStates).toString(moment, pattern);
}

}  // namespace kelvora::app::shift_rows
