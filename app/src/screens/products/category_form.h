#pragma once

#include <QComboBox>
#include <QCoroTask>
#include <QDialog>
#include <functional>
#include <optional>

#include "core/records/product_model.h"
#include "screens/products/catalogue_deps.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace kelvora::app {

class GlossyButton;

// The kitchen printer choice; its entries are read again from the saved printers each time it
// opens, so that it always follows the printer settings.
class KitchenPrinterBox : public QComboBox {
    Q_OBJECT
public:
    static inline const QString kNone = QStringLiteral("No kitchen printer");
    KitchenPrinterBox(const Box& main, std::optional<QString> chosen, QWidget* parent = nullptr);
    std::optional<QString> chosen() const { return chosen_; }
    void choose(const QString& entry);  // as if picked from the list
    void rebuild();
    void showPopup() override;

private:
    const Box& main_;
    std::optional<QString> chosen_;
};

// Adds, edits and deletes a category. A refusal of the server is shown in a red snack and the
// dialog stays open; the callbacks run only after the server took the change.
class CategoryForm : public QDialog {
    Q_OBJECT
public:
    CategoryForm(CatalogueDeps deps, std::optional<POSCategory> category, std::function<void(const POSCategory&)> onSaved,
                 std::function<void()> onDeleted, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QLineEdit* imageField() const { return image_; }
    KitchenPrinterBox* printerBox() const { return printer_; }
    QLabel* nameError() const { return nameError_; }
    GlossyButton* saveButton() const { return save_; }
    QToolButton* deleteButton() const { return delete_; }
    bool isBusy() const { return busy_; }

    // The record a save sends (null id for a new category).
    POSCategory buildRecord() const;
    QCoro::Task<void> save();
    // Asks for confirmation, then deletes.
    void requestDelete();

signals:
    void requestFinished();

private:
    QCoro::Task<void> runDelete();

    CatalogueDeps deps_;
    std::optional<POSCategory> category_;
    std::function<void(const POSCategory&)> onSaved_;
    std::function<void()> onDeleted_;
    QLineEdit* name_;
    QLineEdit* image_;
    QLabel* nameError_;
    KitchenPrinterBox* printer_;
    GlossyButton* save_;
    QToolButton* delete_ = nullptr;
    bool busy_ = false;
};

CategoryForm* showAddCategory(QWidget* parent, CatalogueDeps deps, std::function<void(const POSCategory&)> onSaved);
CategoryForm* showEditCategory(QWidget* parent, CatalogueDeps deps, const POSCategory& category,
                               std::function<void(const POSCategory&)> onSaved, std::function<void()> onDeleted);

}  // namespace kelvora::app
