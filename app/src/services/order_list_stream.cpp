#include "services/order_list_stream.h"

#include <QCoroFuture>
#include <QFuture>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "core/future_result.h"
#include "core/json_reader.h"
#include "core/work_pool.h"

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

OrderListStream::OrderListStream(OrderReadOptions options, OrderSlices onSlice)
    : options_(std::move(options)), onSlice_(std::move(onSlice)), context_(std::make_unique<QObject>()),
      sliceSize_(kFirstSlice) {}

OrderListStream::~OrderListStream() = default;

void OrderListStream::feed(const QByteArray& piece) {
    split_.feed(piece);
    while (split_.pendingCount() >= sliceSize_) dispatch();
}

void OrderListStream::dispatch() {
    if (split_.pendingCount() == 0) return;
    const int index = dispatched_++;
    QByteArray text = split_.takePending(sliceSize_);
    sliceSize_ = std::min(sliceSize_ * 2, kLargestSlice);
    auto read = [text = std::move(text), options = options_] {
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
        return slice;
    };
    // The slice comes back through the context object on the UI thread; when the stream is gone
    // first, the context went with it and the slice is dropped.
    QtConcurrent::run(std::move(read)).then(context_.get(), [this, index](Slice slice) { arrived(index, std::move(slice)); });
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
    context_ = std::make_unique<QObject>();
}

QCoro::Task<QList<OrderModel>> OrderListStream::finish() {
    while (split_.pendingCount() > 0) dispatch();
    if (delivered_ < dispatched_) {
        auto promise = std::make_shared<QPromise<void>>();
        promise->start();
        QFuture<void> drained = promise->future();
        drained_ = [promise] { promise->finish(); };
        co_await drained;
    }
    if (failure_) std::rethrow_exception(failure_);
    auto joined = QtConcurrent::run(&workPool(), [slices = std::exchange(slices_, {})] {
        QList<OrderModel> all;
        qsizetype total = 0;
        for (const QList<OrderModel>& slice : slices) total += slice.size();
        all.reserve(total);
        for (const QList<OrderModel>& slice : slices) all.append(slice);
        return all;
    });
    co_return co_await takeResultOf(std::move(joined));  // taken: no copy is left in the future
}

}  // namespace kelvora::app
