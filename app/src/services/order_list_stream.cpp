#include "services/order_list_stream.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QEvent>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>
#include <QPromise>
#include <algorithm>
#include <mutex>

#include "core/formats/json_reader.h"
#include "core/async/task_scope.h"
#include "core/async/thread_handoff.h"
#include "core/async/work_pool.h"

namespace kelvora::app {
namespace {

// The first slice is small, so that the first rows show soon; later ones grow, so that a long
// list is handed on in a few dozen steps.
constexpr qsizetype kFirstSlice = 50;
constexpr qsizetype kLargestSlice = 2000;

bool newerFirst(const OrderModel& a, const OrderModel& b) { return a.createdAt > b.createdAt; }

}  // namespace

QList<OrderModel> readOrderEntries(const QJsonArray& entries, qsizetype from, qsizetype to,
                                   const OrderReadOptions& options) {
    QList<OrderModel> part;
    part.reserve(to - from);
    for (qsizetype i = from; i < to; ++i) {
        const QJsonValue e = entries.at(i);
        if (!e.isObject()) throw JsonReadError(QStringLiteral("order list"), QStringLiteral("data"), QStringLiteral("a list of orders"));
        part << OrderModel::fromMap(e.toObject(), options);
    }
    return part;
}

// A read slice on its way to the UI thread. It is made whole on the worker before it is posted,
// so nothing of it is written after the worker lets go of the mailbox's lock.
class OrderListStream::SliceEvent final : public QEvent {
  public:
    SliceEvent(int index, Slice slice) : QEvent(kind()), index(index), slice(std::move(slice)) {}
    static QEvent::Type kind() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }
    const int index;
    Slice slice;
};

// Shared by the stream and the workers reading its slices. A worker posts its slice only while the
// stream still takes slices, under the lock, and the receiver takes each slice under the same lock:
// so every write of the worker comes before the reads of the UI thread, in a way the thread
// sanitizer sees too (Qt's own event queue is ordered by locks it cannot see).
struct OrderListStream::Mailbox {
    std::mutex lock;
    QObject* receiver = nullptr;  // null once the stream no longer takes the slices of its workers

    void post(int index, Slice slice) {
        auto event = std::make_unique<SliceEvent>(index, std::move(slice));
        const std::lock_guard held(lock);
        if (receiver) QCoreApplication::postEvent(receiver, event.release());
    }  // a slice nobody takes any more is let go here, on the worker
};

class OrderListStream::Receiver final : public QObject {
  public:
    Receiver(OrderListStream& stream, std::shared_ptr<Mailbox> mailbox) : stream_(stream), mailbox_(std::move(mailbox)) {
        const std::lock_guard held(mailbox_->lock);
        mailbox_->receiver = this;
    }
    // No worker posts here after this; what was posted and not yet taken goes with this object.
    ~Receiver() override {
        const std::lock_guard held(mailbox_->lock);
        mailbox_->receiver = nullptr;
    }

    bool event(QEvent* e) override {
        if (e->type() != SliceEvent::kind()) return QObject::event(e);
        auto* arrived = static_cast<SliceEvent*>(e);
        { const std::lock_guard held(mailbox_->lock); }  // after the worker's post (see Mailbox)
        stream_.arrived(arrived->index, std::move(arrived->slice));
        return true;
    }

  private:
    OrderListStream& stream_;
    std::shared_ptr<Mailbox> mailbox_;
};

OrderListStream::OrderListStream(OrderReadOptions options, OrderSlices onSlice)
    : options_(std::move(options)), onSlice_(std::move(onSlice)), sliceSize_(kFirstSlice) {
    takeSlicesAnew();
}

OrderListStream::~OrderListStream() = default;

void OrderListStream::takeSlicesAnew() {
    receiver_.reset();  // first: the workers of the last mailbox post nothing more
    mailbox_ = std::make_shared<Mailbox>();
    receiver_ = std::make_unique<Receiver>(*this, mailbox_);
}

void OrderListStream::feed(const QByteArray& piece) {
    split_.feed(piece);
    while (split_.pendingCount() >= sliceSize_) dispatch();
}

void OrderListStream::dispatch() {
    if (split_.pendingCount() == 0) return;
    const int index = dispatched_++;
    QByteArray text = split_.takePending(sliceSize_);
    sliceSize_ = std::min(sliceSize_ * 2, kLargestSlice);
    // The slice comes back through the mailbox to the UI thread; when the stream is gone first (or
    // no longer takes slices), nobody takes it and it is dropped.
    auto* read = new HandedOverTask([text = std::move(text), options = options_, index, mailbox = mailbox_] {
        Slice slice;
        try {
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(text, &error);
            if (error.error != QJsonParseError::NoError || !document.isArray())
                throw JsonReadError(QStringLiteral("order list"), QStringLiteral("data"), QStringLiteral("a list of orders"));
            const QJsonArray entries = document.array();
            slice.orders = readOrderEntries(entries, 0, entries.size(), options);
            slice.newestFirst = std::is_sorted(slice.orders.cbegin(), slice.orders.cend(), newerFirst);
        } catch (...) {
            slice.error = std::current_exception();
        }
        mailbox->post(index, std::move(slice));
    });
    handOff(read);
    workPool().start(read);
}

void OrderListStream::arrived(int index, Slice slice) {
    waiting_.emplace(index, std::move(slice));
    while (!waiting_.empty() && waiting_.begin()->first == delivered_) {
        Slice next = std::move(waiting_.begin()->second);
        waiting_.erase(waiting_.begin());
        ++delivered_;
        if (failure_) continue;
        if (next.error) {
            failure_ = next.error;
            continue;
        }
        if (inOrder_ && (!next.newestFirst || (last_ && !next.orders.isEmpty() && newerFirst(next.orders.first(), *last_)))) {
            inOrder_ = false;
        }
        if (inOrder_) {
            if (!next.orders.isEmpty()) last_ = next.orders.last();
        }
        slices_ << next.orders;  // joined on a worker at the end: never moved about here
        if (inOrder_ && onSlice_ && !next.orders.isEmpty()) {
            handedOn_ += next.orders.size();
            onSlice_(std::move(next.orders));
        }
    }
    if (delivered_ == dispatched_ && drained_) {
        auto drained = std::move(drained_);
        drained_ = {};
        drained();
    }
}

void OrderListStream::abandon() {
    onSlice_ = {};
    takeSlicesAnew();
}

QCoro::Task<QList<OrderModel>> OrderListStream::finish() {
    while (split_.pendingCount() > 0) dispatch();
    if (delivered_ < dispatched_) {
        TaskScope& scope = TaskScope::current();
        drained_ = [this, &scope, alive = scope.watch()] {
            if (alive) scope.wake({this, 0});
        };
        co_await scope.waitFor({this, 0}, std::nullopt, {});
    }
    if (failure_) std::rethrow_exception(failure_);
    auto join = [slices = std::exchange(slices_, {})] {
        QList<OrderModel> all;
        qsizetype total = 0;
        for (const QList<OrderModel>& slice : slices) total += slice.size();
        all.reserve(total);
        for (const QList<OrderModel>& slice : slices) all.append(slice);
        return all;
    };
    auto joining = onWorkPool(std::move(join));
    co_return co_await std::move(joining);
}

}  // namespace kelvora::app
