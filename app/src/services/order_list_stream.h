#pragma once
// An order list read while its reply is still arriving: the list's entries are split off as their
// bytes come in and read into orders a slice at a time on worker threads, and the slices are
// handed on in list order as soon as each is ready.

#include <QByteArray>
#include <QCoroTask>
#include <QJsonArray>
#include <QList>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "core/formats/json_list_stream.h"
#include "core/records/order_model.h"

namespace kelvora::app {

// Takes the orders of one slice, in list order; called on the UI thread while the list arrives.
using OrderSlices = std::function<void(QList<OrderModel> slice)>;

// The orders of entries [from, to) of a list (JsonReadError "order list" for an entry that is no
// object).
QList<OrderModel> readOrderEntries(const QJsonArray& entries, qsizetype from, qsizetype to,
                                   const OrderReadOptions& options);

class OrderListStream {
  public:
    // `onSlice` gets the slices only while they stand newest first (by creation time) one after
    // the other; once one does not, the rest are kept back and only the whole list tells.
    OrderListStream(OrderReadOptions options, OrderSlices onSlice);
    ~OrderListStream();

    // Takes the next bytes of a 2xx reply (UI thread).
    void feed(const QByteArray& piece);
    // After the last byte: waits for the slices still being read and gives every order read, in
    // list order; the first failure of a slice is raised. The envelope is then in split().
    QCoro::Task<QList<OrderModel>> finish();

    // Hands nothing more on: slices still being read are dropped (a reply that failed midway).
    void abandon();

    const JsonListStream& split() const { return split_; }
    // How many orders went to `onSlice`.
    qsizetype handedOn() const { return handedOn_; }

  private:
    struct Slice {
        QList<OrderModel> orders;
        bool newestFirst = true;
        std::exception_ptr error;
    };
    class SliceEvent;
    class Receiver;
    struct Mailbox;
    void dispatch();
    void arrived(int index, Slice slice);
    void takeSlicesAnew();

    OrderReadOptions options_;
    OrderSlices onSlice_;
    JsonListStream split_;
    std::shared_ptr<Mailbox> mailbox_;    // where the workers post the slices they have read
    std::unique_ptr<Receiver> receiver_;  // takes them on the UI thread; going, it drops them
    qsizetype sliceSize_;
    int dispatched_ = 0;
    int delivered_ = 0;
    std::map<int, Slice> waiting_;  // read, waiting for the slices before them
    QList<QList<OrderModel>> slices_;   // every slice read, in list order
    std::optional<OrderModel> last_;    // the last order handed on
    std::exception_ptr failure_;
    bool inOrder_ = true;
    qsizetype handedOn_ = 0;
    std::function<void()> drained_;
};

}  // namespace kelvora::app
