/*
 * Gets a file's bytes onto disk under a name the user chose. chooseSavePath runs the dialog,
 * completes the suffix and, when that yields a different name that already exists, asks once more;
 * writeFileReplacing is the separate second step that swaps the new content in. Widgets can go
 * away during the waits, so they are held through QPointer.
 */
#include "services/saved_file.h"

#include <QCoroSignal>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QSaveFile>

#include "core/errors/user_facing_error.h"
#include "platform/file_dialogs.h"

namespace kelvora::app {

QString withFileSuffix(const QString& path, const QString& suffix) {
    const QString dotted = QLatin1Char('.') + suffix;
    return path.endsWith(dotted, Qt::CaseInsensitive) ? path : path + dotted;
}

QCoro::Task<bool> askToReplace(QWidget* parent, QString path) {
    QPointer<QMessageBox> box = new QMessageBox(QMessageBox::Question, QStringLiteral("Replace file?"),
                                                QFileInfo(path).fileName() + QStringLiteral(" already exists. Replace it?"),
                                                QMessageBox::Yes | QMessageBox::Cancel, parent);
    // The box must outlive its closing, because the clicked button is read afterwards; deleteLater
    // below frees it.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    box->setDefaultButton(QMessageBox::Cancel);
    box->open();
    co_await qCoro(box.data(), &QDialog::finished);
    // A box that is gone, or closed any other way than with Yes, means no replacement.
    const bool replace = box && box->clickedButton() == box->button(QMessageBox::Yes);
    if (box) box->deleteLater();
    co_return replace;
}

QCoro::Task<std::optional<QString>> chooseSavePath(platform::FileDialogs* dialogs, QWidget* parent, SaveFileRequest request,
                                                   ConfirmReplace confirm) {
    if (!dialogs) co_return std::nullopt;
    // The parent may be deleted while the dialog is open; the question below then gets a null
    // parent.
    QPointer<QWidget> owner(parent);
    platform::FileDialogRequest ask;
    ask.title = request.title;
    ask.suggestedName = request.suggestedName;
    ask.nameFilters = request.nameFilters;
    if (ask.nameFilters.isEmpty())
        ask.nameFilters = {request.suffix.toUpper() + QStringLiteral(" files (*.") + request.suffix + QLatin1Char(')')};
    ask.defaultSuffix = request.suffix;
    auto pick = dialogs->saveFile(parent, std::move(ask));
    const std::optional<QString> chosen = co_await std::move(pick);
    if (!chosen || chosen->trimmed().isEmpty()) co_return std::nullopt;

    const QString path = withFileSuffix(*chosen, request.suffix);
    // With suffix pdf, "labels" becomes "labels.pdf", a name the dialog has not confirmed;
    // "labels.PDF" stays as it is and needs no second question.
    if (path != *chosen && QFileInfo::exists(path)) {
        bool replace = false;
        if (confirm) {
            auto question = confirm(owner.data(), path);
            replace = co_await std::move(question);
        } else {
            auto question = askToReplace(owner.data(), path);
            replace = co_await std::move(question);
        }
        if (!replace) co_return std::nullopt;
    }
    co_return path;
}

void writeFileReplacing(const QString& path, const QByteArray& bytes) {
    const auto failed = [&path](const QString& why) {
        return UserFacingError(QStringLiteral("Cannot write ") + path + QStringLiteral(": ") + why);
    };
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw failed(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        // Read before cancelWriting, which sets an error text of its own.
        const QString why = file.errorString();
        file.cancelWriting();
        throw failed(why);
    }
    // commit() flushes and syncs the temporary file before it takes the final name.
    if (!file.commit()) throw failed(file.errorString());
}

}  // namespace kelvora::app
