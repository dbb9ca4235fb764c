#pragma once

#include <QCoroTask>
#include <QList>
#include <QWidget>
#include <memory>
#include <optional>

#include "core/records/product_model.h"
#include "screens/more/barcode_generator/barcode_preview_dialog.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QStackedWidget;

namespace kelvora::app {

class AppContext;

// The More tab's "Bar Code Generator" module (id "addon-barcode-generator"): the products that
// have a barcode, searchable; a row opens the barcode preview.
class BarcodeGeneratorPage : public QWidget {
    Q_OBJECT
  public:
    explicit BarcodeGeneratorPage(BarcodeGeneratorDeps deps, QWidget* parent = nullptr);
    ~BarcodeGeneratorPage() override;

    QLineEdit* searchField() const { return search_; }
    QListWidget* list() const { return list_; }
    QLabel* messageLabel() const { return message_; }
    bool isLoading() const { return !products_.has_value() && !failed_; }
    // Opens the preview of the listed row.
    void openRow(int row);

  signals:
    void loaded();

  private:
    QCoro::Task<void> load();
    void refresh();

    BarcodeGeneratorDeps deps_;
    std::optional<QList<POSProduct>> products_;
    bool failed_ = false;
    QString query_;
    QList<POSProduct> shown_;
    std::shared_ptr<bool> alive_;

    QLineEdit* search_;
    QStackedWidget* body_;
    QListWidget* list_;
    QLabel* message_;
};

// The deps of a running app (its product cache, boxes, printers and file dialogs).
BarcodeGeneratorDeps barcodeGeneratorDepsFrom(AppContext& context);

}  // namespace kelvora::app
