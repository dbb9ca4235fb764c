#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace kelvora::app {

namespace platform {
class FileDialogs;
}

// Saving a file the app made (report files, label sheets, barcode images): the system's save
// dialog with a suggested name and a file type, then the bytes written in one atomic replace.
struct SaveFileRequest {
    QString title;            // "Save barcode labels"
    QString suggestedName;    // "barcodes_a4_2026-01-31.pdf"
    QString suffix;           // "pdf", without the dot
    QStringList nameFilters;  // "<SUFFIX> files (*.<suffix>)" when empty
};

// The question before a file is replaced whose name the app made by appending the suffix (the
// dialog itself confirmed only the name the user typed). True replaces it.
using ConfirmReplace = std::function<QCoro::Task<bool>(QWidget* parent, QString path)>;

// The path with "." + suffix appended unless it already ends so in any letter case.
QString withFileSuffix(const QString& path, const QString& suffix);

// A modal "Replace file?" question over the parent; true for "Yes".
QCoro::Task<bool> askToReplace(QWidget* parent, QString path);

// Asks where to save: the dialog adds the suffix itself and confirms replacing what the user
// picked; where the app still has to append it over an existing file, `confirm` (else
// askToReplace) decides. The chosen path with its suffix, or none when cancelled, refused or
// when there are no dialogs.
QCoro::Task<std::optional<QString>> chooseSavePath(platform::FileDialogs* dialogs, QWidget* parent, SaveFileRequest request,
                                                   ConfirmReplace confirm = {});

// Writes the bytes to the path through QSaveFile, replacing any file there, flushed to disk
// before it takes the name; a UserFacingError "Cannot write <path>: <reason>" when it fails
// (nothing half-written stays behind).
void writeFileReplacing(const QString& path, const QByteArray& bytes);

}  // namespace kelvora::app
