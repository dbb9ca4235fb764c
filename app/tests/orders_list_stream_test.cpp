// An order list read while its reply arrives: the reply is split into its entries whatever way its
// bytes are cut, the envelope around the list is kept for reading, and the orders are handed on a
// slice at a time, in list order, only while they stand newest first.
#include <QtTest>

#include "await_task.h"
#include "core/formats/json_list_stream.h"
#include "core/formats/json_reader.h"
#include "core/formats/json_value.h"
#include "services/order_list_stream.h"
#include "support/held_work_pool.h"

using namespace kelvora::app;

namespace {

// Feeds `text` in pieces of `step` bytes (all at once for 0) and answers the entries taken as
// they completed, joined by commas.
QByteArray splitInPieces(JsonListStream& split, const QByteArray& text, qsizetype step) {
    QByteArray entries;
    const auto take = [&] {
        while (split.pendingCount() > 0) {
            const QByteArray some = split.takePending(2);
            if (!entries.isEmpty()) entries += ',';
            entries += some.mid(1, some.size() - 2);
        }
    };
    if (step == 0) step = std::max<qsizetype>(text.size(), 1);
    for (qsizetype at = 0; at < text.size(); at += step) {
        split.feed(QByteArrayView(text).sliced(at, std::min(step, text.size() - at)));
        take();
    }
    return entries;
}

QByteArray orderText(int number, const char* createdAt) {
    return QStringLiteral("{\"id\":\"o-%1\",\"orderNumber\":%1,\"status\":\"closed\",\"grandTotal\":100,\"createdAt\":\"%2\"}")
        .arg(number)
        .arg(QString::fromLatin1(createdAt))
        .toUtf8();
}

}  // namespace

class OrdersListStreamTest : public QObject {
    Q_OBJECT

  private slots:
    void splitsTheListWhereverTheBytesAreCut_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("entries");
        QTest::addColumn<QByteArray>("envelope");  // empty: none can be read
        QTest::newRow("server envelope, brackets and quotes inside strings")
            << QByteArray("{\"data\":[{\"a\":1},{\"b\":[1,2,{\"c\":\"]}\\\"[{\"}]}],\"success\":true}")
            << QByteArray("{\"a\":1},{\"b\":[1,2,{\"c\":\"]}\\\"[{\"}]}") << QByteArray("{\"data\":[],\"success\":true}");
        QTest::newRow("blanks, scalars and lists as entries, list member last")
            << QByteArray(" { \"success\" : true , \"data\" : [ {\"x\":\"a\\\\\"} , 7 , \"s,]\" , null , [1,[2]] ] } ")
            << QByteArray("{\"x\":\"a\\\\\"},7,\"s,]\",null,[1,[2]]") << QByteArray(" { \"success\" : true , \"data\" : [] } ");
        QTest::newRow("a nested member of the same name is not the list")
            << QByteArray("{\"meta\":{\"data\":[1,2]},\"da\\\"ta\":[5],\"data\":[3]}") << QByteArray("3")
            << QByteArray("{\"meta\":{\"data\":[1,2]},\"da\\\"ta\":[5],\"data\":[]}");
        QTest::newRow("empty list") << QByteArray("{\"data\":[],\"success\":true}") << QByteArray()
                                    << QByteArray("{\"data\":[],\"success\":true}");
        QTest::newRow("refusal") << QByteArray("{\"success\":false,\"error\":{\"message\":\"No [way]\"}}") << QByteArray()
                                 << QByteArray("{\"success\":false,\"error\":{\"message\":\"No [way]\"}}");
        QTest::newRow("list member that is no list") << QByteArray("{\"data\":{\"a\":[1]},\"success\":true}") << QByteArray()
                                                     << QByteArray("{\"data\":{\"a\":[1]},\"success\":true}");
        QTest::newRow("cut short inside the list") << QByteArray("{\"data\":[{\"a\":1},{\"b\":") << QByteArray("{\"a\":1}")
                                                   << QByteArray();
        QTest::newRow("the list named twice") << QByteArray("{\"data\":[1],\"data\":[2]}") << QByteArray("1,2") << QByteArray();
    }

    void splitsTheListWhereverTheBytesAreCut() {
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, entries);
        QFETCH(QByteArray, envelope);
        for (const qsizetype step : {qsizetype(0), qsizetype(1), qsizetype(3), qsizetype(7)}) {
            JsonListStream split;
            QCOMPARE(splitInPieces(split, reply, step), entries);
            QVERIFY(split.isObjectReply());
            const std::optional<QByteArray> head = split.envelope();
            if (envelope.isEmpty()) {
                // Either none, or one no JSON reader takes.
                QVERIFY2(!head || !decodeJsonValue(*head), head ? head->constData() : "");
            } else {
                QVERIFY(head);
                QCOMPARE(*head, envelope);
                QVERIFY(decodeJsonValue(*head));
            }
        }
    }

    void aReplyThatIsNoObjectIsKeptWhole() {
        JsonListStream split;
        QCOMPARE(splitInPieces(split, QByteArray(" [1,2]"), 2), QByteArray());
        QVERIFY(!split.isObjectReply());
        QVERIFY(!split.envelope());
        QCOMPARE(split.rawReply(), QByteArray("[1,2]"));
    }

    // Each list is fed in pieces of 700 bytes; `handedOn` is how many orders go out as slices.
    void handsOnSlicesOnlyWhileNewestFirst_data() {
        QTest::addColumn<QList<QByteArray>>("orders");
        QTest::addColumn<int>("handedOn");
        QTest::addColumn<bool>("fails");
        QList<QByteArray> newestFirst;
        for (int i = 300; i >= 1; --i)
            newestFirst << orderText(i, QStringLiteral("2026-01-01T08:%1:%2Z")
                                            .arg(i / 60, 2, 10, QLatin1Char('0'))
                                            .arg(i % 60, 2, 10, QLatin1Char('0'))
                                            .toLatin1()
                                            .constData());
        QTest::newRow("newest first: every order as it comes") << newestFirst << 300 << false;
        QList<QByteArray> lateNewer = newestFirst;
        lateNewer.insert(120, orderText(999, "2027-01-01T00:00:00Z"));
        // Slices of 50 and 100 go out before the newer one; its slice and all after are kept back.
        QTest::newRow("a newer order further down") << lateNewer << 50 << false;
        QList<QByteArray> broken = newestFirst;
        broken.insert(260, QByteArray("\"not an order\""));
        QTest::newRow("an entry that is no order") << broken << -1 << true;
    }

    void handsOnSlicesOnlyWhileNewestFirst() {
        QFETCH(QList<QByteArray>, orders);
        QFETCH(int, handedOn);
        QFETCH(bool, fails);
        QList<OrderModel> slices;
        OrderListStream stream({}, [&slices](QList<OrderModel> slice) { slices.append(slice); });
        const QByteArray reply = "{\"data\":[" + orders.join(',') + "],\"success\":true}";
        for (qsizetype at = 0; at < reply.size(); at += 700) stream.feed(reply.mid(at, 700));
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(JsonReadError, test::awaitTask(stream.finish()));
            return;
        }
        const QList<OrderModel> all = test::awaitTask(stream.finish());
        QCOMPARE(all.size(), orders.size());
        QCOMPARE(slices.size(), handedOn);
        QCOMPARE(stream.handedOn(), qsizetype(handedOn));
        // What went out is the head of the list, in list order.
        for (qsizetype i = 0; i < slices.size(); ++i) QCOMPARE(slices.at(i).id, all.at(i).id);
        QCOMPARE(all.first().id, orders.first().contains("o-999") ? QStringLiteral("o-999") : QStringLiteral("o-300"));
    }

    // Slices still waiting for a worker when the stream gives up, or goes, are read into nothing:
    // none is handed on, and none reaches a stream that is gone.
    void slicesReadAfterTheStreamGaveUpAreDropped_data() {
        QTest::addColumn<bool>("destroyed");
        QTest::newRow("abandoned") << false;
        QTest::newRow("destroyed") << true;
    }
    void slicesReadAfterTheStreamGaveUpAreDropped() {
        QFETCH(bool, destroyed);
        QList<QByteArray> orders;
        for (int i = 300; i >= 1; --i) orders << orderText(i, "2026-01-01T08:00:00Z");
        const QByteArray reply = "{\"data\":[" + orders.join(',') + "],\"success\":true}";
        int handedOn = 0;
        {
            test::HeldWorkPool held;  // every slice waits for a worker
            auto stream = std::make_unique<OrderListStream>(OrderReadOptions{}, [&handedOn](QList<OrderModel> slice) {
                handedOn += static_cast<int>(slice.size());
            });
            stream->feed(reply);
            if (destroyed)
                stream.reset();
            else
                stream->abandon();
        }
        workPool().waitForDone();
        QTest::qWait(50);  // whatever was posted back has been delivered
        QCOMPARE(handedOn, 0);
    }
};

QTEST_MAIN(OrdersListStreamTest)
#include "orders_list_stream_test.moc"
