/*
 * Turns an error level into the lower-case word used in reports, with "error" for values outside
 * the enum.
 */
#include "platform/error_monitor.h"

namespace kelvora::app::platform {

QString levelName(ErrorLevel level) {
    switch (level) {
        case ErrorLevel::Info: return QStringLiteral("info");
        case ErrorLevel::Warning: return QStringLiteral("warning");
        case ErrorLevel::Error: return QStringLiteral("error");
    }
    return QStringLiteral("error");
}

}  // namespace kelvora::app::platform
