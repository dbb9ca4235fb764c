#include "services/download_service.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

namespace kelvora::app {

QString DownloadService::directory() const { return QDir(supportDirectory_).filePath(QStringLiteral("downloads")); }

bool DownloadService::isPlainFileName(const QString& name) {
    if (name.size() < 5) return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) return false;
    if (name.contains(QLatin1String(".."))) return false;
    return !name.contains(QChar(0));
}

std::optional<QString> DownloadService::getDownloadedFile(const std::optional<QString>& name) const {
    if (!name || !isPlainFileName(*name)) return std::nullopt;
    try {
        const QString path = QDir(directory()).filePath(*name);
        const QFileInfo info(path);
        if (!info.isFile()) {
            qDebug().noquote() << "File not found: " + path;
            return std::nullopt;
        }
        return path;
    } catch (const std::exception& e) {
        qDebug().noquote() << "Error getting downloaded image: " + QString::fromUtf8(e.what());
        return std::nullopt;
    }
}

}  // namespace kelvora::app
