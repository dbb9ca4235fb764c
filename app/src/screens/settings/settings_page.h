#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>
#include <QWidget>

class QGridLayout;
class QLabel;

namespace kelvora::app {

class Box;

// The Settings tab: the printer setup panel on top and, under it, the shop's details as the
// branch configuration in bConfigs gives them ("Name", "Type", "Address", "Phone"), drawn again
// whenever one of those keys is stored. It writes nothing itself.
class SettingsPage : public QWidget {
    Q_OBJECT
  public:
    // The page shows `printerPanel` (it takes it over; null shows none).
    SettingsPage(Box& configs, QWidget* printerPanel, QWidget* parent = nullptr);
    ~SettingsPage() override;

    // A stored value as the card shows it: its text trimmed, "Not available" when it is missing
    // or blank; numbers as their digits.
    static QString detailText(const QJsonValue& value);

    // The shop card's values, in order.
    QStringList shopValues() const;
    int cardWidth() const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void redrawShop();
    void placeCard();

    Box& configs_;
    int listener_ = 0;
    QWidget* cardArea_;
    QWidget* card_;
    QList<QLabel*> values_;
};

}  // namespace kelvora::app
