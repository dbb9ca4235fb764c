#include "services/printer_lanes.h"

#include <QCoroSignal>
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
    while (true) {
        auto it = lanes_.find(key);
        if (it == lanes_.end() || it->second.serving >= mine) break;
        co_await qCoro(this, &PrinterLanes::turnPassed);
        if (!self) co_return Ticket();
    }
    co_return Ticket(this, key);
}

void PrinterLanes::leave(const QString& key) {
    auto it = lanes_.find(key);
    if (it == lanes_.end()) return;
    Lane& lane = it->second;
    ++lane.serving;
    if (lane.serving >= lane.issued) {
        lanes_.erase(it);
        return;
    }
    // The next job resumes from the event loop, not inside the one that just finished.
    QTimer::singleShot(0, this, [this] { emit turnPassed(); });
}

int PrinterLanes::queued(const QString& key) const {
    auto it = lanes_.find(key);
    if (it == lanes_.end()) return 0;
    return int(it->second.issued - it->second.serving);
}

}  // namespace kelvora::app
