#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <optional>

namespace kelvora::app {

// The app's download cache: the folder "downloads" under the application support directory.
class DownloadService {
public:
    explicit DownloadService(QString supportDirectory) : supportDirectory_(std::move(supportDirectory)) {}

    QString directory() const;

    // The path of the cached file of that name when it exists. None when the name is none,
    // shorter than 5 characters, or not a plain file name (it holds "/", "\" or "..", so it
    // could reach outside the folder), when the file is missing (logged "File not found: " and
    // the path) or cannot be examined. Never fails.
    std::optional<QString> getDownloadedFile(const std::optional<QString>& name) const;

    // A plain file name: at least 5 characters, no "/", "\" or "..".
    static bool isPlainFileName(const QString& name);

    // The local path of the file at `url`, fetched into the folder under the last component of
    // the URL's path. A file already there is given at once and never fetched again. Only http
    // and https addresses whose last component is a plain file name are fetched; the body is
    // capped at kMaxBytes and the fetch at kTimeout, and it lands whole or not at all. None when
    // it is refused or fails (logged "Failed to download image: " + status, or "Error
    // downloading image: " + the error). Never fails.
    QCoro::Task<std::optional<QString>> downloadFile(QUrl url) const;

    static constexpr qint64 kMaxBytes = 10 * 1024 * 1024;
    static constexpr int kTimeoutMs = 60'000;

private:
    QString supportDirectory_;
};

class Box;

// The store's logo into the download cache: when configs "branch_logo" is a text longer than 5
// characters, downloadFile of `logoImageBaseUrl` + "/" + that text. Nothing without a base
// address. Never fails.
QCoro::Task<void> downloadLogo(const Box& configs, DownloadService downloads, QString logoImageBaseUrl);

}  // namespace kelvora::app
