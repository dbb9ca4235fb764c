#include "services/printer_lanes.h"

#include <QTimer>

namespace kelvora::app {

PrinterLanes::Ticket& PrinterLanes::Ticket::operator=(Ticket&& other) noexcept {
    if (this != &other) {
        release();
        lanes_ = other.lanes_;
        key_ = std::move(other.key_);
        other.lanes_ = nullptr;
    }
    return *this;
}

void PrinterLanes::Ticket::release() {
    if (lanes_) lanes_->leave(key_);
    lanes_ = nullptr;
}

QCoro::Task<PrinterLanes::Ticket> PrinterLanes::enter(QString key) {
    const quint64 mine = lanes_[key].issued++;
    QPointer<PrinterLanes> self(this);
    TaskScope& scope = TaskScope::current();
    const int job = 0;  // its address tells this job's wait from the others
    try {
        while (true) {
            auto it = lanes_.find(key);
            if (it == lanes_.end() || it->second.serving >= mine) break;
            waiting_.push_back({&scope, scope.watch(), &job});
            co_await scope.waitFor({&job, 0}, std::nullopt, {});
            if (!self) co_return Ticket();
        }
    } catch (const TaskCancelled&) {
        if (self) {
            std::erase_if(waiting_, [&job](const Waiting& w) { return w.job == &job; });
            giveUp(key, mine);
        }
        throw;
    }
    co_return Ticket(this, key);
}

void PrinterLanes::leave(const QString& key) {
    auto it = lanes_.find(key);
    if (it == lanes_.end()) return;
    Lane& lane = it->second;
    ++lane.serving;
    while (lane.givenUp.erase(lane.serving) > 0) ++lane.serving;
    if (lane.serving >= lane.issued) {
        lanes_.erase(it);
        return;
    }
    // The next job resumes from the event loop, not inside the one that just finished.
    QTimer::singleShot(0, this, [this] { passTurn(); });
}

void PrinterLanes::giveUp(const QString& key, quint64 turn) {
    auto it = lanes_.find(key);
    if (it == lanes_.end()) return;
    if (it->second.serving == turn) {
        leave(key);  // its turn had come: the next job's is now
    } else {
        it->second.givenUp.insert(turn);
    }
}

void PrinterLanes::passTurn() {
    // Each waiting job looks again whether its turn has come.
    for (const Waiting& w : std::exchange(waiting_, {})) {
        if (w.alive) w.scope->wake({w.job, 0});
    }
}

int PrinterLanes::queued(const QString& key) const {
    auto it = lanes_.find(key);
    if (it == lanes_.end()) return 0;
    return int(it->second.issued - it->second.serving);
}

}  // namespace kelvora::app
