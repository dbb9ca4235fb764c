#pragma once

#include <QUrl>

namespace kelvora::app::platform {

// Hands a URL (web page, mail address, file) to the desktop.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // False when the desktop could not open it.
    virtual bool open(const QUrl& url) = 0;
};

}  // namespace kelvora::app::platform
