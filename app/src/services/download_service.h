#pragma once

#include <QString>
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

private:
    QString supportDirectory_;
};

}  // namespace kelvora::app
