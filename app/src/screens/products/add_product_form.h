#pragma once

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/formats/ordered_json.h"
#include "core/records/product_model.h"
#include "core/records/tax_records.h"
#include "screens/products/catalogue_deps.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace kelvora::app {

// The form that creates one product with its "Default" variant, shown in a sidebar. It sends one
// create request and hands the server's record (or, when the reply holds none, the record it
// built) to its caller.
class AddProduct : public QWidget {
    Q_OBJECT
public:
    AddProduct(CatalogueDeps deps, QList<POSCategory> categories, std::function<void(const POSProduct&)> onAdded,
               std::optional<QString> initialCategoryId = std::nullopt,
               QString initialInventoryMode = QStringLiteral("inherit"), QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* priceField() const { return price_; }
    QLineEdit* costField() const { return cost_; }
    QComboBox* categoryBox() const { return category_; }
    QComboBox* taxGroupBox() const { return taxGroup_; }
    QComboBox* inventoryModeBox() const { return mode_; }  // null in an eatery
    QComboBox* unitBox() const { return unit_; }            // null in an eatery
    QLineEdit* stockField() const { return stock_; }        // null in an eatery
    QLineEdit* alertField() const { return alert_; }        // null in an eatery
    QLineEdit* barcodeField() const { return barcode_; }    // null in an eatery
    QToolButton* barcodeImageButton() const { return barcodeImage_; }  // retail shops only
    QLabel* lockedNotice() const { return locked_; }        // null while creating is allowed
    QPushButton* saveButton() const { return save_; }
    QPushButton* cancelButton() const { return cancel_; }
    // The form-check message under a field ("" when none).
    QString nameError() const;
    QString priceError() const;
    QString costError() const;
    QString alertError() const;
    bool isBusy() const { return busy_; }

    // The creation time of the record (tests give a fixed one).
    void setClock(std::function<QDateTime()> now) { now_ = std::move(now); }

    // The form checks; true when every field passes.
    bool validate();
    // The record and the body a save sends.
    POSProduct buildProduct() const;
    OrderedJson requestBody(const POSProduct& product) const;
    QCoro::Task<void> save();

signals:
    void saveFinished();

private:
    CatalogueDeps deps_;
    QList<POSCategory> categories_;
    std::function<void(const POSProduct&)> onAdded_;
    QString initialMode_;
    std::function<QDateTime()> now_;
    bool eatery_;
    bool busy_ = false;

    QLineEdit* name_;
    QLineEdit* price_;
    QLineEdit* cost_;
    QComboBox* category_;
    QComboBox* taxGroup_;
    QComboBox* mode_ = nullptr;
    QComboBox* unit_ = nullptr;
    QLineEdit* stock_ = nullptr;
    QLineEdit* alert_ = nullptr;
    QLineEdit* barcode_ = nullptr;
    QToolButton* barcodeImage_ = nullptr;
    QLabel* locked_ = nullptr;
    QLabel* nameError_;
    QLabel* priceError_;
    QLabel* costError_;
    QLabel* alertError_ = nullptr;
    QPushButton* save_;
    QPushButton* cancel_;
};

// Opens the form in a sidebar titled "Add Product", 40 % of the window wide; without the create
// right shows the orange refusal and opens nothing (null).
AddProduct* addProduct(QWidget* window, CatalogueDeps deps, QList<POSCategory> categories,
                       std::function<void(const POSProduct&)> onAdded,
                       std::optional<QString> initialCategoryId = std::nullopt,
                       QString initialInventoryMode = QStringLiteral("inherit"));

}  // namespace kelvora::app
