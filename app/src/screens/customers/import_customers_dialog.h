#pragma once

#include <QCoroTask>
#include <QDialog>
#include <QStringList>
#include <functional>
#include <optional>

#include "screens/customers/customers_context.h"
#include "services/pos_customers.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kelvora::app {

class GlossyButton;
class Spinner;

// Uploads a spreadsheet (.xlsx) or CSV file of customers to the server and shows how many rows
// went in and which failed and why; also saves the sample workbook where the user chooses. The
// server reads the file; the dialog only uploads it. onImported runs (and is awaited) after an
// upload that created at least one customer, while the dialog is still open.
class ImportCustomersDialog : public QDialog {
    Q_OBJECT
public:
    ImportCustomersDialog(CustomersContext context, std::function<QCoro::Task<void>()> onImported, QWidget* parent = nullptr);
    ~ImportCustomersDialog() override;

    QCoro::Task<void> pickFile();
    QCoro::Task<void> importFile();
    QCoro::Task<void> downloadSample();

    const std::optional<QString>& chosenFile() const { return file_; }
    const std::optional<CustomerImportResult>& result() const { return result_; }
    const std::optional<QString>& error() const { return error_; }
    bool isImporting() const { return importing_; }
    bool isSavingSample() const { return savingSample_; }

    // What the dialog shows, for tests and reviews.
    QString resultText() const;
    QStringList rowErrorLines() const;
    QString shownNote() const;  // "Showing the first n errors." or empty
    QString fileTitle() const;
    QString fileSubtitle() const;
    bool importEnabled() const;
    QString importLabel() const;
    QString closeLabel() const;
    bool closeEnabled() const;
    QToolButton* fileTile() const { return tile_; }
    QStringList supportedFields() const;

    static QStringList fields();

protected:
    void done(int result) override;

private:
    void refresh();

    CustomersContext context_;
    std::function<QCoro::Task<void>()> onImported_;
    std::optional<QString> file_;
    std::optional<CustomerImportResult> result_;
    std::optional<QString> error_;
    bool importing_ = false;
    bool savingSample_ = false;
    bool closed_ = false;

    QToolButton* tile_;
    QLabel* tileTitle_;
    QLabel* tileSubtitle_;
    QPushButton* sample_;
    QToolButton* fieldsToggle_;
    QWidget* chips_;
    QLabel* errorLabel_;
    QLabel* resultLabel_;
    QWidget* rowErrors_;
    QVBoxLayout* rowErrorsLayout_;
    QLabel* shownNote_;
    QPushButton* close_;
    GlossyButton* import_;
    Spinner* importSpinner_;
};

// Opens the import dialog over `parent` and completes when it closes.
QCoro::Task<void> showImportCustomersDialog(QWidget* parent, CustomersContext context,
                                            std::function<QCoro::Task<void>()> onImported);

}  // namespace kelvora::app
