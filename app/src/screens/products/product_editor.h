#pragma once

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "core/records/product_model.h"
#include "core/records/tax_records.h"
#include "screens/products/catalogue_deps.h"

class QBoxLayout;
class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace kelvora::app {

class AddonsTab;
struct StockAdjustmentResult;
class VariantsTab;

// The basic data of a product: name, stock keeping, barcode, category, tax group and picture,
// saved in one update; the product's deletion. A changed stock count goes through the stock
// adjustment dialog and its reason travels with the update.
class BasicInfoTab : public QWidget {
    Q_OBJECT
public:
    BasicInfoTab(CatalogueDeps deps, QList<POSCategory> categories, POSProduct product,
                 std::function<void(const POSProduct&)> onChanged, std::function<void(const QString&)> onDeleted,
                 QWidget* parent = nullptr);

    // The product the next save starts from (the texts are kept).
    void setProduct(const POSProduct& product) { product_ = product; }

    QLineEdit* nameField() const { return name_; }
    QComboBox* inventoryModeBox() const { return mode_; }
    QLineEdit* stockField() const { return stock_; }
    QLineEdit* alertField() const { return alert_; }
    QLineEdit* barcodeField() const { return barcode_; }
    QToolButton* barcodeImageButton() const { return barcodeImage_; }
    QComboBox* categoryBox() const { return category_; }
    QComboBox* taxGroupBox() const { return taxGroup_; }
    QLabel* taxLine() const { return taxLine_; }
    QPushButton* taxRefreshButton() const { return taxRefresh_; }
    QLineEdit* imageField() const { return image_; }
    QPushButton* deleteButton() const { return delete_; }
    QPushButton* saveButton() const { return save_; }
    QString nameError() const;
    QString alertError() const;
    std::optional<QString> chosenCategory() const { return categoryId_; }
    std::optional<QString> chosenTaxGroup() const { return taxGroupId_; }
    QString taxStatus() const { return taxStatus_; }
    QString taxLineText() const;
    bool isBusy() const { return busy_; }
    bool isRefreshingTaxes() const { return refreshing_; }
    int inventoryColumns() const;
    bool buttonsStacked() const;

    // The edited product and the update body of a save (with the adjustment when one was made).
    POSProduct editedProduct(qint64 stock) const;
    QJsonObject updateBody(const POSProduct& edited, const std::optional<StockAdjustmentResult>& adjustment) const;

    QCoro::Task<void> refreshTaxes();
    QCoro::Task<void> save();
    // Asks for confirmation, then deletes.
    void requestDelete();

signals:
    void saveFinished();
    void deleteFinished();
    void taxesRefreshed();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<void> runDelete();
    void fillTaxGroups();
    void refreshTaxLine();
    void refreshPreview();

    CatalogueDeps deps_;
    QList<POSCategory> categories_;
    POSProduct product_;
    std::function<void(const POSProduct&)> onChanged_;
    std::function<void(const QString&)> onDeleted_;
    std::optional<QString> categoryId_;
    std::optional<QString> taxGroupId_;
    QList<TaxGroup> taxGroups_;
    QList<Tax> taxes_;
    QString taxStatus_;
    bool busy_ = false;
    bool refreshing_ = false;

    QLineEdit* name_;
    QLabel* nameError_;
    QComboBox* mode_;
    QLineEdit* stock_;
    QLineEdit* alert_;
    QLabel* alertError_;
    QLineEdit* barcode_;
    QToolButton* barcodeImage_ = nullptr;
    QWidget* inventoryGroup_;
    QComboBox* category_;
    QComboBox* taxGroup_;
    QLabel* taxLine_;
    QPushButton* taxRefresh_;
    QLineEdit* image_;
    QWidget* previewHolder_;
    QWidget* preview_ = nullptr;
    QBoxLayout* buttons_;
    QPushButton* delete_;
    QPushButton* save_;
};

// The edit mode of the product sidebar: "Basic Info", "Variants" and "Addons" over one product.
// A tab that reports a changed product makes every tab and the sidebar follow it.
class EditProduct : public QWidget {
    Q_OBJECT
public:
    EditProduct(CatalogueDeps deps, QList<POSCategory> categories, POSProduct product,
                std::function<void(const POSProduct&)> onChanged, std::function<void(const QString&)> onDeleted,
                QWidget* parent = nullptr);

    const POSProduct& product() const { return product_; }
    void selectTab(int index);
    int currentTab() const;
    BasicInfoTab* basicInfo() const { return basic_; }
    VariantsTab* variants() const { return variants_; }
    AddonsTab* addons() const { return addons_; }

private:
    void productChanged(const POSProduct& product);

    CatalogueDeps deps_;
    POSProduct product_;
    std::function<void(const POSProduct&)> onChanged_;
    QButtonGroup* tabs_;
    QStackedWidget* stack_;
    BasicInfoTab* basic_;
    VariantsTab* variants_;
    AddonsTab* addons_;
};

}  // namespace kelvora::app
