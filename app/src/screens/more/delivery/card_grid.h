#pragma once

#include <QList>
#include <QWidget>

namespace kelvora::app {

// Cards in as many columns as fit with each card at most `maxWidth` wide, `spacing` apart, every
// card as wide as the others and `ratio` times as wide as it is high. Its height follows the
// rows, so it goes in a scroll area.
class CardGrid : public QWidget {
    Q_OBJECT
  public:
    CardGrid(int maxWidth, int spacing, double ratio, QWidget* parent = nullptr);

    // Takes the cards over (the old ones are deleted).
    void setCards(const QList<QWidget*>& cards);
    const QList<QWidget*>& cards() const { return cards_; }
    int columns() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    int cardWidth(int width) const;
    void place();

    int maxWidth_;
    int spacing_;
    double ratio_;
    QList<QWidget*> cards_;
};

}  // namespace kelvora::app
