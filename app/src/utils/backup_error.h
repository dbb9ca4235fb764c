#pragma once

#include <QString>

namespace kelvora::app {

// One short message for staff from the text of a failed cloud backup request (the message of a
// refused reply, which may carry the backup server's JSON error body, or the text of a request
// that got no reply). The result never holds an address, a bearer credential or the value of a
// secret-named JSON member, and its detail is at most 220 characters. Never fails.
QString backupFailureMessage(const QString& raw);

}  // namespace kelvora::app
