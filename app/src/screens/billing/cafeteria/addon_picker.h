#pragma once

#include <QAbstractButton>
#include <QList>
#include <QMap>
#include <QString>
#include <QWidget>
#include <functional>

#include "core/records/order_model.h"
#include "core/records/product_model.h"
#include "screens/billing/layout/billing_layout.h"

class QCheckBox;
class QLabel;

namespace kelvora::app {

class Box;
class ModalSheet;

// One add-on of a product as the picker reads it: "name" as text ("" when missing), "price" as a
// number (0 when missing, minor units) and "id" as text, the name standing in when missing.
struct AddonOption {
    QString id;
    QString name;
    double price = 0;

    static QList<AddonOption> of(const POSProduct& product);
};

// One add-on tile, 135 wide: the name in bold and the price, or "FREE" when it is not above 0.
class AddonTile : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kWidth = 135;

    AddonTile(const AddonOption& option, const QString& priceText, QWidget* parent = nullptr);
    const AddonOption& option() const { return option_; }
    QString priceText() const { return priceText_; }
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AddonOption option_;
    QString priceText_;
    bool selected_ = false;
};

// The add-on picker of a cart line: "Addons: <product>", the split switch when the line holds
// more than one unit, one tile per add-on, "Cancel" and "Apply Addons". Applying hands the
// selected prices and names (add-on id → price, id → name) and the split flag to the handler and
// closes; closing otherwise changes nothing.
class AddonPicker : public QWidget {
    Q_OBJECT
public:
    using ApplyHandler =
        std::function<void(const QMap<QString, double>& prices, const QMap<QString, QString>& names, bool splitOne)>;
    static constexpr int kContentWidth = 450;

    AddonPicker(const OrderItemModel& line, const POSProduct& product, const Box& configs, ApplyHandler onApply,
                QWidget* parent = nullptr);
    void setSheet(ModalSheet* sheet) { sheet_ = sheet; }

    void toggle(const QString& addonId);
    void apply();
    const QMap<QString, double>& selectedPrices() const { return prices_; }
    const QMap<QString, QString>& selectedNames() const { return names_; }
    bool splitOne() const { return splitOne_; }

    QLabel* title() const { return title_; }
    QCheckBox* splitSwitch() const { return split_; }  // null for a line of one unit
    QLabel* splitText() const { return splitText_; }
    QList<AddonTile*> tiles() const { return tiles_; }
    QAbstractButton* closeButton() const { return close_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    QAbstractButton* applyButton() const { return apply_; }

private:
    void closeSheet();

    ApplyHandler onApply_;
    ModalSheet* sheet_ = nullptr;
    QMap<QString, double> prices_;
    QMap<QString, QString> names_;
    bool splitOne_ = false;
    QLabel* title_;
    QCheckBox* split_ = nullptr;
    QLabel* splitText_ = nullptr;
    QList<AddonTile*> tiles_;
    QAbstractButton* close_;
    QAbstractButton* cancel_;
    QAbstractButton* apply_;
};

// How the picker's result enters the cart. With the split on and more than one unit: the line
// keeps its add-ons and one unit less, and a copy of it as it was (a fresh line id, quantity 1,
// the selection as its add-ons) is appended. Otherwise the line's add-ons are replaced in place.
// Price, tax, tax lines, line total and manual price are copied unchanged.
void applyAddonSelection(const OrderItemModel& line, const QMap<QString, double>& prices, const QMap<QString, QString>& names,
                         bool splitOne, const BillingLayoutActions& actions);

// Opens the picker in a sheet on the window of `from`; the result goes to the cart through the
// actions.
ModalSheet* showAddonPicker(QWidget* from, const OrderItemModel& line, const POSProduct& product, const Box& configs,
                            const BillingLayoutActions& actions);

}  // namespace kelvora::app
