#pragma once

#include <QObject>

namespace kelvora::app {

// An app-wide controller: created once at start-up, registered with the AppContext (which runs
// start() at once), looked up by type by the views, alive for the whole run.
class AppController : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void start() {}
};

}  // namespace kelvora::app
