// The floor stores against the real local server (and a scripted one for the replies the real
// server never gives: a slow list, a draft id among the server's orders, malformed records): which
// kept orders survive a refresh, the table readers and their order, the table's fall-back order,
// status changes and closing orders.
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include "await_task.h"
#include "core/formats/json_reader.h"
#include "services/pos_shifts.h"
#include "support/floor_fixture.h"
#include "support/real_pos_server.h"
#include "support/scripted_http_server.h"

using namespace kelvora::app;
using namespace kelvora::app::test;

namespace {

TableOrder keptOrder(const QString& id, std::optional<QString> tableId = std::nullopt, qint64 start = 0,
                     TableOrderStatus status = TableOrderStatus::Active) {
    TableOrder o;
    o.id = id;
    o.tableId = std::move(tableId);
    o.startTime = start;
    o.status = status;
    return o;
}

QStringList idsOf(const QList<TableOrder>& orders) {
    QStringList out;
    for (const TableOrder& o : orders) out << o.id;
    return out;
}

std::string envelope(const std::string& data) { return R"({"success":true,"data":)" + data + "}"; }

}  // namespace

class TableStoresTest : public QObject {
    Q_OBJECT

    RealPosServer real_;
    std::unique_ptr<FloorClients> till_;
    QString shift_;
    QString hall_;

    QString tableId(const QString& number) {
        for (const RestaurantTable& t : till_->tables->getAllTables()) {
            if (t.tableNumber == number) return t.id;
        }
        return {};
    }

    // An unpaid (or part-paid) dine-in order on the table, made on the server.
    QString serverOrder(const QString& table, qint64 paid) {
        QJsonObject item{{QStringLiteral("productId"), QStringLiteral("p-tea")}, {QStringLiteral("variantId"), QStringLiteral("v-tea")},
                         {QStringLiteral("quantity"), 2}, {QStringLiteral("addons"), QJsonArray()}, {QStringLiteral("price"), 300}};
        QJsonObject body{{QStringLiteral("orderType"), QStringLiteral("in_shop")},
                         {QStringLiteral("orderChannel"), QStringLiteral("pos")},
                         {QStringLiteral("orderContext"), QStringLiteral("table")},
                         {QStringLiteral("tableId"), table},
                         {QStringLiteral("openedByUserId"), QStringLiteral("cashier-1")},
                         {QStringLiteral("shiftId"), shift_},
                         {QStringLiteral("items"), QJsonArray{item}}};
        if (paid > 0) {
            body.insert(QStringLiteral("payments"),
                        QJsonArray{QJsonObject{{QStringLiteral("amount"), paid}, {QStringLiteral("paymentMethod"), QStringLiteral("cash")},
                                               {QStringLiteral("takenByUserId"), QStringLiteral("cashier-1")},
                                               {QStringLiteral("shiftId"), shift_}}});
        }
        return awaitTask(till_->orders->createOrder(body)).id;
    }

  private slots:
    void initTestCase() {
        std::string why;
        QVERIFY2(real_.start(kFloorCatalog, kFloorRoleDefaults, {{"cashier-1", "Ana", "cashier", kFloorPin}}, {}, &why), why.c_str());
        QVERIFY(real_.exec(
            "INSERT INTO products (id, license_id, name, base_price) VALUES ('p-tea', 42, 'Tea', 300);"
            "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default) VALUES"
            " ('v-tea', 42, 'p-tea', 'Cup', 300, 100, 1);"));
        till_ = std::make_unique<FloorClients>(real_.origin(), real_.origin());
        awaitTask(till_->auth->login(QStringLiteral("cashier-1"), QString::fromLatin1(kFloorPin)));
        PosShifts shifts(*till_->server);
        shift_ = awaitTask(shifts.openShift(QStringLiteral("cashier-1"), QStringLiteral("dev-1"), 0, {})).id;

        // The floor, kept through the store itself: one section, tables "2" and "10".
        Section hall;
        hall.name = QStringLiteral("Hall");
        awaitTask(till_->tables->saveSection(hall));
        QCOMPARE(till_->tables->getAllSections().size(), 1);
        hall_ = till_->tables->getAllSections().first().id;
        for (const char* number : {"2", "10"}) {
            RestaurantTable t;
            t.tableNumber = QString::fromLatin1(number);
            t.sectionId = hall_;
            t.capacity = 4;
            awaitTask(till_->tables->saveTable(t));
        }
    }

    // Only active drafts the server does not list stay; each refresh signals, even unchanged.
    void keptOrdersAcrossARefresh() {
        TableOrderDB& store = *till_->tableOrders;
        const QString onServer = serverOrder(tableId(QStringLiteral("2")), 0);
        store.saveOrder(keptOrder(QStringLiteral("1234567890123")));
        store.saveOrder(keptOrder(QStringLiteral("1234567890124"), std::nullopt, 0, TableOrderStatus::Completed));
        store.saveOrder(keptOrder(QStringLiteral("123456789012")));
        store.saveOrder(keptOrder(QStringLiteral("a1234567890123")));
        QSignalSpy changed(&store, &TableOrderDB::ordersChanged);
        awaitTask(store.refresh());
        const QStringList ids = idsOf(store.getAllOrders());
        QVERIFY2(ids.contains(onServer), qPrintable(ids.join(',')));
        QCOMPARE(ids.last(), QStringLiteral("1234567890123"));  // the server's orders first
        QVERIFY(!ids.contains(QStringLiteral("1234567890124")));
        QVERIFY(!ids.contains(QStringLiteral("123456789012")));
        QVERIFY(!ids.contains(QStringLiteral("a1234567890123")));
        awaitTask(store.refresh());
        QCOMPARE(changed.count(), 2);
        QCOMPARE(idsOf(store.getAllOrders()), ids);

        // Cancelled on the server, the kept copy goes at the next refresh.
        awaitTask(store.closeOrder(onServer));
        QCOMPARE(store.getOrder(onServer)->status, TableOrderStatus::Completed);
        awaitTask(store.refresh());
        QVERIFY(!store.getOrder(onServer));
        store.deleteOrder(QStringLiteral("1234567890123"));
    }

    // Replies the real server never gives: slow, a draft id of its own, a refusal.
    void refreshAgainstScriptedReplies() {
        ScriptedHttpServer fake;
        FloorClients till(fake.origin(), fake.origin());
        TableOrderDB& store = *till.tableOrders;
        // Each script is put in place under the server's lock, never changed while it answers.
        auto answer = [&fake](std::string body, int delayMs) {
            fake.script([body, delayMs](const ScriptedRequest&) {
                return ScriptedAnswer{200, body, "application/json", std::chrono::milliseconds(delayMs)};
            });
        };
        answer(envelope("[]"), 400);
        // Saved while the list is on its way: kept, because the kept list is read after the reply.
        TableOrder late = keptOrder(QStringLiteral("1700000000001"), QStringLiteral("t-1"));
        QTimer::singleShot(100, &store, [&] { store.saveOrder(late); });
        awaitTask(store.refresh());
        QCOMPARE(idsOf(store.getAllOrders()), QStringList{late.id});

        // The server now lists that id: its copy replaces the draft.
        answer(envelope(R"([{"id":"1700000000001","tableId":"t-1","customerName":"From server","status":"open"}])"), 0);
        awaitTask(store.refresh());
        QCOMPARE(store.getAllOrders().size(), 1);
        QCOMPARE(store.getOrder(late.id)->customerName, std::optional<QString>(QStringLiteral("From server")));

        // A refusal raises its message and the list stays.
        fake.script([](const ScriptedRequest&) { return ScriptedAnswer{500, R"({"success":false,"error":{"message":"db locked"}})"}; });
        QSignalSpy changed(&store, &TableOrderDB::ordersChanged);
        bool raised = false;
        try {
            awaitTask(store.refresh());
        } catch (const PosApiException& e) {
            raised = e.message() == QStringLiteral("db locked");
        }
        QVERIFY(raised);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(store.getAllOrders().size(), 1);
    }

    void tableReadersAndOrder() {
        // Table numbers sort as text.
        QStringList numbers;
        for (const RestaurantTable& t : till_->tables->getTablesBySection(hall_)) numbers << t.tableNumber;
        QCOMPARE(numbers, (QStringList{QStringLiteral("10"), QStringLiteral("2")}));

        const RestaurantTable t = RestaurantTable::fromMap(QJsonObject{{QStringLiteral("posX"), 3}, {QStringLiteral("status"), QStringLiteral("dirty")}});
        QCOMPARE(t.x, 3.0);
        QCOMPARE(t.status, TableStatus::Available);
        QVERIFY(t.isActive);
        QCOMPARE(t.shape, QStringLiteral("rect"));
        QVERIFY(!Section::fromMap(QJsonObject{}).description);
        QCOMPARE(Section::fromMap(QJsonObject{}).color, QStringLiteral("#FFFFFF"));
    }

    // Malformed and failed list replies of a scripted server.
    void tableRefreshFailures() {
        ScriptedHttpServer fake;
        FloorClients till(fake.origin(), fake.origin());
        // Each script is put in place under the server's lock, never changed while it answers.
        auto answer = [&fake](int tableStatus, std::string tables, std::string sections) {
            fake.script([=](const ScriptedRequest& r) {
                if (r.path == "/v1/tables/sections") return ScriptedAnswer{200, sections};
                return ScriptedAnswer{tableStatus, tables};
            });
        };
        answer(200, envelope(R"([{"id":"t-1","tableNumber":"1","capacity":4}])"), envelope(R"([{"id":"s-1","name":"Hall"}])"));
        TableDB& db = *till.tables;
        QSignalSpy tablesChanged(&db, &TableDB::tablesChanged);
        QSignalSpy sectionsChanged(&db, &TableDB::sectionsChanged);
        awaitTask(db.refresh());
        awaitTask(db.refresh());
        QCOMPARE(tablesChanged.count(), 2);
        QCOMPARE(sectionsChanged.count(), 2);

        // A capacity given as text fails the whole refresh; both lists stay.
        answer(200, envelope(R"([{"id":"t-2","tableNumber":"2","capacity":"4"}])"), envelope("[]"));
        QVERIFY_THROWS_EXCEPTION(JsonReadError, awaitTask(db.refresh()));
        QCOMPARE(db.getAllTables().size(), 1);
        QCOMPARE(db.getAllSections().size(), 1);
        QCOMPARE(tablesChanged.count(), 2);

        // A failed list counts as empty, with a debug line naming the status and the reply's start.
        answer(503, R"({"success":false,"error":{"message":")" + std::string(400, 'x') + R"("}})",
               envelope(R"([{"id":"s-1","name":"Hall"}])"));
#ifndef NDEBUG
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Tables get failed: status 503, \\{.{150,220}\\.\\.\\.$")));
#endif
        awaitTask(db.refresh());
        QVERIFY(db.getAllTables().isEmpty());
        QCOMPARE(db.getAllSections().size(), 1);
    }

    void tableFallsBackToItsLatestOrder() {
        TableDB& tables = *till_->tables;
        TableOrderDB& store = *till_->tableOrders;
        const QString table = tableId(QStringLiteral("10"));
        store.saveOrder(keptOrder(QStringLiteral("1000000000001"), table, 30));
        store.saveOrder(keptOrder(QStringLiteral("1000000000002"), table, 10));
        store.saveOrder(keptOrder(QStringLiteral("1000000000003"), table, 20));
        store.saveOrder(keptOrder(QStringLiteral("1000000000004"), table, 40, TableOrderStatus::Completed));
        tables.addOrderToTable(table, QStringLiteral("1000000000002"));
        QSignalSpy changed(&tables, &TableDB::tablesChanged);
        tables.removeOrderFromTable(table, QStringLiteral("1000000000002"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(tables.getTable(table)->currentOrderId, std::optional<QString>(QStringLiteral("1000000000001")));
        QCOMPARE(tables.getTable(table)->status, TableStatus::Occupied);
        for (const char* id : {"1000000000001", "1000000000002", "1000000000003", "1000000000004"}) store.deleteOrder(QString::fromLatin1(id));
        tables.removeOrderFromTable(table, QStringLiteral("1000000000001"));
        QVERIFY(!tables.getTable(table)->currentOrderId);
        QCOMPARE(tables.getTable(table)->status, TableStatus::Available);
        // An unknown table: the list is put in place unchanged.
        tables.addOrderToTable(QStringLiteral("nope"), QStringLiteral("1000000000009"));
        QCOMPARE(changed.count(), 3);
    }

    void tableStatusChanges() {
        TableDB& tables = *till_->tables;
        auto puts = [this] {
            const std::string out = real_.api().process().output();
            int n = 0;
            for (size_t at = out.find("| PUT | /v1/tables"); at != std::string::npos; at = out.find("| PUT | /v1/tables", at + 1)) ++n;
            return n;
        };
        const int before = puts();
        awaitTask(tables.updateTableStatus(QStringLiteral("no-such-table"), TableStatus::Reserved));
        QCOMPARE(puts(), before);
        awaitTask(tables.updateTableStatus(tableId(QStringLiteral("2")), TableStatus::Reserved));
        QCOMPARE(puts(), before + 1);
        QCOMPARE(tables.getTable(tableId(QStringLiteral("2")))->status, TableStatus::Reserved);
        awaitTask(tables.updateTableStatus(tableId(QStringLiteral("2")), TableStatus::Available));

        // A refusal keeps the store as it was and carries the server's message.
        RestaurantTable bad = *tables.getTable(tableId(QStringLiteral("2")));
        bad.capacity = 0;
        QSignalSpy changed(&tables, &TableDB::tablesChanged);
        bool refused = false;
        try {
            awaitTask(tables.saveTable(bad));
        } catch (const PosTablesException& e) {
            refused = e.message() == QStringLiteral("capacity must be greater than zero");
        }
        QVERIFY(refused);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(tables.getTable(bad.id)->capacity, 4);
    }

    void closingOrders() {
        TableOrderDB& store = *till_->tableOrders;
        const QString table = tableId(QStringLiteral("2"));
        // A local draft sends nothing.
        const QString draft = QStringLiteral("1712345678901");
        store.saveOrder(keptOrder(draft, table, 1));
        awaitTask(store.closeOrder(draft));
        QCOMPARE(store.getOrder(draft)->status, TableOrderStatus::Completed);
        QCOMPARE(real_.requestCount("PATCH", "/v1/orders/" + draft.toStdString() + "/status"), 0);

        // An order with a payment: the server refuses, the kept copy stays active.
        const QString paid = serverOrder(table, 100);
        awaitTask(store.refresh());
        QString message;
        try {
            awaitTask(store.closeOrder(paid));
        } catch (const PosApiException& e) {
            message = e.message();
        }
        QCOMPARE(message, QStringLiteral("cannot cancel an order with payments; use the void order endpoint"));
        QVERIFY(store.getOrder(paid)->isActive());

        // A server id the server does not know counts as closed.
        const QString unknown = QStringLiteral("0b7c2f3e-5d1a-4c8e-9f00-000000000000");
        store.saveOrder(keptOrder(unknown, table, 2));
        awaitTask(store.closeOrder(unknown));
        QCOMPARE(store.getOrder(unknown)->status, TableOrderStatus::Completed);
        QCOMPARE(real_.requestCount("PATCH", "/v1/orders/" + unknown.toStdString() + "/status"), 1);
    }
};

QTEST_GUILESS_MAIN(TableStoresTest)
#include "table_stores_test.moc"
