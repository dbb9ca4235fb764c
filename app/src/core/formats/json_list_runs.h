#pragma once
// Cutting the list of a large JSON reply into runs of whole entries, so that the runs can be
// parsed on several threads at once.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <optional>

namespace kelvora::app {

struct JsonListRuns {
    // The body with the list emptied ({"success":true,"data":[]}): what is left to check.
    QByteArray envelope;
    // The text of the list's entries in runs of about equal size, in order, each between (not
    // including) the commas around it; empty for an empty list.
    QList<QByteArrayView> runs;
};

// The list that the object at the top of `body` holds under `member`, cut into at most `count`
// runs. None when the body is not in the plain shape read here (an object at the top, naming
// `member` once and as it is, with a list as its value): the caller then reads the body whole.
// Only the cuts are found here, nothing is checked: the caller parses each run as a list of its
// own ("[" + run + "]") and the envelope, and all of them parse exactly when the body does.
std::optional<JsonListRuns> cutJsonList(QByteArrayView body, QByteArrayView member, int count);

}  // namespace kelvora::app
