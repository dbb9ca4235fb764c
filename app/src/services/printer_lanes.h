#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QCoroTask>
#include <map>
#include <set>
#include <vector>

#include "core/async/task_scope.h"

namespace kelvora::app {

// Jobs to one printer run one after the other, in the order they asked; jobs to different
// printers do not wait for each other. A job holds its printer's lane for as long as it keeps
// the ticket it was given.
class PrinterLanes : public QObject {
    Q_OBJECT
public:
    class Ticket {
    public:
        Ticket() = default;
        Ticket(PrinterLanes* lanes, QString key) : lanes_(lanes), key_(std::move(key)) {}
        Ticket(Ticket&& other) noexcept : lanes_(other.lanes_), key_(std::move(other.key_)) { other.lanes_ = nullptr; }
        Ticket& operator=(Ticket&& other) noexcept;
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        ~Ticket() { release(); }

        void release();

    private:
        QPointer<PrinterLanes> lanes_;
        QString key_;
    };

    using QObject::QObject;

    // Completes when the lane of `key` is free for this job. The wait belongs to the job's scope:
    // a job whose scope ends while it waits gives its turn up.
    QCoro::Task<Ticket> enter(QString key);

    // Jobs holding or waiting for the lane (for tests and logs).
    int queued(const QString& key) const;

private:
    // Tickets are numbered per lane; the job whose number is being served prints.
    struct Lane {
        quint64 issued = 0;
        quint64 serving = 0;
        std::set<quint64> givenUp;  // turns of jobs that ended while they waited
    };
    // A job waiting for its turn, in its own scope.
    struct Waiting {
        TaskScope* scope;
        OwnerAlive alive;
        const void* job;
    };

    void leave(const QString& key);
    void giveUp(const QString& key, quint64 turn);
    void passTurn();

    std::map<QString, Lane> lanes_;
    std::vector<Waiting> waiting_;
};

}  // namespace kelvora::app
