/*
 * Locates the files shipped beside the app library and works out a version text for the server
 * executable among them. Paths start from the directory of the loaded library, or from the
 * program's directory when that is unknown. A version is read from the stamp file first, and the
 * executable is hashed only when the stamp gives nothing.
 */
#include "app_assets.h"

#include <dlfcn.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace kelvora::app {

namespace {

QString libraryDirectory() {
    Dl_info info{};
    // Passing a function of this library makes dladdr name the module that holds this code, not
    // the host program. canonicalPath then follows symlinks to the real file's directory.
    if (dladdr(reinterpret_cast<void*>(&libraryDirectory), &info) != 0 && info.dli_fname != nullptr) {
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).canonicalPath();
    }
    return QCoreApplication::applicationDirPath();
}

}  // namespace

QString assetsDirectory() { return QDir(libraryDirectory()).filePath(QStringLiteral("assets")); }

const QImage& appLogo() {
    static const QImage logo(QDir(assetsDirectory()).filePath(QStringLiteral("images/top-logo.png")));
    return logo;
}

QString serverAssetPath() { return QDir(assetsDirectory()).filePath(QStringLiteral("bin/kelvora-pos-server-macos")); }

QString carriedServerVersion() {
    QFile stamp(QDir(assetsDirectory()).filePath(QStringLiteral("server-version.txt")));
    if (stamp.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(stamp.readAll()).trimmed();
        // A blank stamp counts as no stamp, so the hash below decides.
        if (!text.isEmpty()) return text;
    }
    return versionOfExecutable(serverAssetPath());
}

QString versionOfExecutable(const QString& path) {
    QFile asset(path);
    if (!asset.open(QIODevice::ReadOnly)) return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // A read error midway also gives an empty text, so a partial hash is not returned.
    if (!hash.addData(&asset)) return QString();
    return QStringLiteral("unstamped+") + QString::fromLatin1(hash.result().toHex().left(16));
}

QString appVersion() { return QStringLiteral(KELVORA_APP_VERSION); }

}  // namespace kelvora::app
