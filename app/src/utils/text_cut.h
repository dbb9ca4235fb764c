#pragma once

#include <QString>

namespace kelvora::app {

// The first n characters followed by "..." when the text is longer than n; else the text.
inline QString subString(const QString& text, qsizetype n) {
    if (n < 0) n = 0;
    return n < text.size() ? text.left(n) + QStringLiteral("...") : text;
}

}  // namespace kelvora::app
