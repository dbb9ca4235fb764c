#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <optional>

class QWidget;

namespace kelvora::app {

namespace platform {
class FileDialogs;
}

// Saving a file the app made (label sheets, barcode images): the system's save dialog with a
// suggested name and a file type, then the bytes written in one atomic replace.
struct SaveFileRequest {
    QString title;          // "Save barcode labels"
    QString suggestedName;  // "barcodes_a4_2026-01-31.pdf"
    QString suffix;         // "pdf", without the dot
};

// The path with "." + suffix appended unless it already ends so in any letter case.
QString withFileSuffix(const QString& path, const QString& suffix);

// Asks where to save; the chosen path with its suffix, or none when cancelled or when there are
// no dialogs. Never raises.
QCoro::Task<std::optional<QString>> chooseSavePath(platform::FileDialogs* dialogs, QWidget* parent, SaveFileRequest request);

// Writes the bytes to the path through QSaveFile, replacing any file there; a UserFacingError
// with the system's reason when it fails (nothing half-written stays behind).
void writeFileReplacing(const QString& path, const QByteArray& bytes);

}  // namespace kelvora::app
