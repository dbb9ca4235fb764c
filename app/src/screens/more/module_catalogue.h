#pragma once

#include <QIcon>
#include <QList>
#include <QString>

#include "components/common/line_icons.h"

namespace kelvora::app {

// One optional module that the back-office More screen offers; the id ties a list entry to the
// screen it opens.
struct ModuleEntry {
    QString id;
    QString name;
    QString description;
    LineIcon iconKind;  // one of the app's own line icons
    // The icon in the colour, drawn by the app: never looked up in an icon theme.
    QIcon icon(const QColor& color) const;
};

// The fixed module list, in the order the More screen shows it. Built once, read-only.
const QList<ModuleEntry>& addons();

}  // namespace kelvora::app
