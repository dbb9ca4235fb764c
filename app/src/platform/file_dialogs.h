#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace kelvora::app::platform {

struct FileDialogRequest {
    QString title;
    QString directory;       // where the dialog starts; empty for the platform's choice
    QString suggestedName;   // save dialogs only
    QStringList nameFilters; // "Spreadsheets (*.xlsx *.csv)"
    QString defaultSuffix;   // save dialogs: added to a typed name without one ("pdf"); empty for none
};

// Native open and save dialogs. Both complete with the chosen path, or none when the user
// cancelled. They never block the event loop.
class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    virtual QCoro::Task<std::optional<QString>> openFile(QWidget* parent, FileDialogRequest request) = 0;
    virtual QCoro::Task<std::optional<QString>> saveFile(QWidget* parent, FileDialogRequest request) = 0;
};

}  // namespace kelvora::app::platform
