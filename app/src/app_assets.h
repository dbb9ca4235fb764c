#pragma once

#include <QImage>
#include <QString>

namespace kelvora::app {

// The app's assets live in "assets" beside libkelvora-app.so (the build places them there).
QString assetsDirectory();

// The carried server: "<assets>/bin/kelvora-pos-server-macos".
QString serverAssetPath();

// The version text of the carried server, as stamped by the build into
// "<assets>/server-version.txt" ("<app version>+<16 hex digits of the executable's SHA-256>").
// Without a stamp it is computed from the asset (versionOfExecutable), so a changed executable is
// never taken for the copy already on disk. Empty when there is no asset.
QString carriedServerVersion();

// "unstamped+<16 hex digits of the file's SHA-256>"; empty when the file cannot be read.
QString versionOfExecutable(const QString& path);

// The app's logo, "<assets>/images/top-logo.png" (the build draws it; 3 wide to 1 high), read
// once; a null image when it cannot be read.
const QImage& appLogo();

// "0.1.0", the app library's version.
QString appVersion();

}  // namespace kelvora::app
