#include "services/saved_file.h"

#include <QSaveFile>

#include "core/user_facing_error.h"
#include "platform/file_dialogs.h"

namespace kelvora::app {

QString withFileSuffix(const QString& path, const QString& suffix) {
    const QString dotted = QLatin1Char('.') + suffix;
    return path.endsWith(dotted, Qt::CaseInsensitive) ? path : path + dotted;
}

QCoro::Task<std::optional<QString>> chooseSavePath(platform::FileDialogs* dialogs, QWidget* parent, SaveFileRequest request) {
    if (!dialogs) co_return std::nullopt;
    platform::FileDialogRequest ask;
    ask.title = request.title;
    ask.suggestedName = request.suggestedName;
    ask.nameFilters = {request.suffix.toUpper() + QStringLiteral(" files (*.") + request.suffix + QLatin1Char(')')};
    std::optional<QString> chosen;
    try {
        auto pick = dialogs->saveFile(parent, std::move(ask));
        chosen = co_await std::move(pick);
    } catch (const std::exception&) {
        chosen.reset();
    }
    if (!chosen || chosen->trimmed().isEmpty()) co_return std::nullopt;
    co_return withFileSuffix(*chosen, request.suffix);
}

void writeFileReplacing(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw UserFacingError(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString why = file.errorString();
        file.cancelWriting();
        throw UserFacingError(why);
    }
    if (!file.commit()) throw UserFacingError(file.errorString());
}

}  // namespace kelvora::app
