/*
 * Lays cards out by hand, without a Qt layout. Column count and card width follow from the
 * available width, the height from the ratio, and place() and heightForWidth() use the same
 * formulas so the reserved height matches the rows drawn.
 */
#include "screens/more/delivery/card_grid.h"

#include <QResizeEvent>
#include <cmath>

namespace kelvora::app {

CardGrid::CardGrid(int maxWidth, int spacing, double ratio, QWidget* parent)
    : QWidget(parent), maxWidth_(maxWidth), spacing_(spacing), ratio_(ratio) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void CardGrid::setCards(const QList<QWidget*>& cards) {
    qDeleteAll(cards_);
    cards_ = cards;
    for (QWidget* c : cards_) {
        c->setParent(this);
        c->show();
    }
    place();
    updateGeometry();
}

// With a maximum of 350 and spacing 15, a width of 715 gives 730 / 365 = 2 columns of 350; at 716
// it rounds up to 3 columns of 228.
static int columnsFor(int width, int maxWidth, int spacing) {
    return std::max(1, static_cast<int>(std::ceil(double(width + spacing) / double(maxWidth + spacing))));
}

int CardGrid::columns() const { return columnsFor(width(), maxWidth_, spacing_); }

int CardGrid::cardWidth(int width) const {
    const int cols = columnsFor(width, maxWidth_, spacing_);
    return std::max(1, (width - (cols - 1) * spacing_) / cols);
}

int CardGrid::heightForWidth(int width) const {
    if (cards_.isEmpty()) return 0;
    const int cols = columnsFor(width, maxWidth_, spacing_);
    // Rounds up: 7 cards in 3 columns need 3 rows.
    const int rows = static_cast<int>((cards_.size() + cols - 1) / cols);
    const int h = static_cast<int>(cardWidth(width) / ratio_);
    return rows * h + (rows - 1) * spacing_;
}

QSize CardGrid::sizeHint() const { return {maxWidth_ * 2 + spacing_, heightForWidth(maxWidth_ * 2 + spacing_)}; }

void CardGrid::place() {
    const int cols = columns();
    const int w = cardWidth(width());
    const int h = static_cast<int>(w / ratio_);
    for (qsizetype i = 0; i < cards_.size(); ++i) {
        const int r = static_cast<int>(i / cols), c = static_cast<int>(i % cols);
        cards_[i]->setGeometry(c * (w + spacing_), r * (h + spacing_), w, h);
    }
    // Makes a surrounding scroll area scroll instead of squeezing the rows.
    setMinimumHeight(heightForWidth(width()));
}

void CardGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

}  // namespace kelvora::app
