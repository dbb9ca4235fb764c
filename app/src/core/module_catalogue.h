#pragma once

#include <QIcon>
#include <QList>
#include <QString>

namespace kelvora::app {

// One optional module that the back-office More screen offers; the id ties a list entry to the
// screen it opens.
struct ModuleEntry {
    QString id;
    QString name;
    QString description;
    QString iconName;  // the freedesktop icon name the icon is looked up by
    QIcon icon() const;
};

// The fixed module list, in the order the More screen shows it. Built once, read-only.
const QList<ModuleEntry>& addons();

}  // namespace kelvora::app
