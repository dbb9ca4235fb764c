#pragma once

#include <QCoroTask>
#include <QDialog>
#include <functional>
#include <optional>

#include "screens/products/catalogue_deps.h"

class QLabel;
class QProgressBar;
class QToolButton;
class QWidget;

namespace kelvora::app {

class GlossyButton;

// Uploads one .xlsx workbook to the server's product import and walks through named stages
// with a progress bar; the server reads the workbook. The result box is green or red by the
// outcome; an upload that moves nothing for the stall time ends as a failure.
class ImportProductsDialog : public QDialog {
    Q_OBJECT
public:
    struct PickedFile {
        QString name;
        qint64 size = 0;
        QString path;
    };

    ImportProductsDialog(CatalogueDeps deps, std::function<QCoro::Task<void>()> onImported, QWidget* parent = nullptr);

    // Takes a file as if picked in the file dialog.
    void setFile(const QString& path);
    QCoro::Task<void> pickFile();
    QCoro::Task<void> startImport();

    std::optional<PickedFile> file() const { return file_; }
    bool isImporting() const { return importing_; }
    bool isComplete() const { return complete_; }
    std::optional<double> progress() const { return progress_; }
    QString stageTitle() const { return stage_.value_or(QString()); }
    QString stageDetail() const { return detail_.value_or(QString()); }
    std::optional<QString> resultMessage() const { return result_; }
    bool resultIsFailure() const { return resultFailed_; }
    GlossyButton* uploadButton() const { return upload_; }
    QToolButton* fieldsToggle() const { return fieldsToggle_; }
    QWidget* fieldsPanel() const { return fieldsPanel_; }
    QLabel* fileTitle() const { return fileTitle_; }
    QLabel* fileDetail() const { return fileDetail_; }
    QLabel* resultBox() const { return resultBox_; }

signals:
    void stateChanged();
    void importFinished();

private:
    QCoro::Task<void> wait(std::chrono::milliseconds ms);
    qint64 now() const;
    void setStage(std::optional<double> progress, const QString& title, const QString& detail);
    void refresh();

    CatalogueDeps deps_;
    std::function<QCoro::Task<void>()> onImported_;
    std::optional<PickedFile> file_;
    bool importing_ = false;
    bool complete_ = false;
    std::optional<QString> result_;
    bool resultFailed_ = false;
    std::optional<double> progress_;
    std::optional<QString> stage_;
    std::optional<QString> detail_;

    QToolButton* fieldsToggle_;
    QWidget* fieldsPanel_;
    QWidget* fileTile_;
    QLabel* fileTitle_;
    QLabel* fileDetail_;
    QWidget* progressPanel_;
    QLabel* stageIcon_;
    QLabel* stageTitle_;
    QLabel* stageDetail_;
    QProgressBar* bar_;
    GlossyButton* upload_;
    QLabel* resultBox_;
};

// Opens the import dialog, or, without the import right, shows the orange lock snack and opens
// nothing (null).
ImportProductsDialog* showImportProductsDialog(QWidget* parent, CatalogueDeps deps,
                                               std::function<QCoro::Task<void>()> onImported);

}  // namespace kelvora::app
