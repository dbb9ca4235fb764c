// Staff records and their permission test, the staff client against the real local server and
// the directory's caching and failure messages against a scripted fake.
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "await_task.h"
#include "core/records/app_user.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/formats/json_value.h"
#include "services/app_user_db.h"
#include "services/pos_staff.h"
#include "support/real_pos_server.h"
#include "support/scripted_http_server.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::ScriptedAnswer;
using kelvora::app::test::ScriptedHttpServer;
using kelvora::app::test::ScriptedRequest;

namespace {

// The one permission here has nothing to do with staff. The cashier can still fetch the delivery
// list below, so being signed in is enough for it.
constexpr const char* kCatalog =
    R"([{"permissionKey":"orders.read","module":"orders","label":"Read orders","description":""}])";
constexpr const char* kRoleDefaults = R"({"cashier":{"orders.read":"allow"}})";
constexpr const char* kPin = "271828";

UserPermission perm(const char* key, const char* effect) { return {QString::fromLatin1(key), QString::fromLatin1(effect)}; }

// Sorted, so that comparisons do not depend on the order in which the server lists its staff.
QStringList names(const QList<AppUser>& users) {
    QStringList out;
    for (const AppUser& u : users) out << u.name;
    out.sort();
    return out;
}

}  // namespace

class StaffDirectoryTest : public QObject {
    Q_OBJECT

  private slots:
    // Each row is a permission list and the answer expected for "orders.refund", the key that
    // permissionTest asks about.
    void permissionTest_data() {
        QTest::addColumn<QList<UserPermission>>("entries");
        QTest::addColumn<bool>("allowed");
        // An empty list allows, whereas a list that has entries but none for the key refuses, as
        // the row "no matching entry" shows.
        QTest::newRow("no entries") << QList<UserPermission>{} << true;
        QTest::newRow("denied") << QList<UserPermission>{perm("orders.refund", "deny")} << false;
        // Entries for the same key are not merged: the one that comes first settles the answer,
        // here and in the reverse order below.
        QTest::newRow("first entry decides") << QList<UserPermission>{perm("orders.refund", "deny"), perm("orders.refund", "allow")} << false;
        QTest::newRow("first entry decides, allow") << QList<UserPermission>{perm("orders.refund", "allow"), perm("orders.refund", "deny")} << true;
        QTest::newRow("no matching entry") << QList<UserPermission>{perm("orders.read", "allow")} << false;
        QTest::newRow("capital ALLOW") << QList<UserPermission>{perm("orders.refund", "ALLOW")} << true;
        // An entry without an effect still counts as a match, and it allows.
        QTest::newRow("empty effect") << QList<UserPermission>{perm("orders.refund", "")} << true;
        // The effect is compared with its case: among the effects tried here, only the lower-case
        // "deny" refuses.
        QTest::newRow("capital DENY allows") << QList<UserPermission>{perm("orders.refund", "DENY")} << true;
    }
    void permissionTest() {
        QFETCH(QList<UserPermission>, entries);
        QFETCH(bool, allowed);
        AppUser user;
        user.permissions = entries;
        QCOMPARE(user.hasPermission(QStringLiteral("orders.refund")), allowed);
    }

    // Works in two stages with the same client: first without a session, where the plain list must
    // be enough, then signed in, where the delivery list opens up.
    void staffFromTheRealServer() {
        RealPosServer real;
        std::string why;
        // Two members with different roles, so that the delivery list can be told apart from the
        // full one.
        QVERIFY2(real.start(kCatalog, kRoleDefaults,
                            {{"cashier-1", "Ana", "cashier", kPin}, {"driver-1", "Dan", "delivery_person", kPin}}, {},
                            &why),
                 why.c_str());
        QTemporaryDir dir;
        auto main = Box::open(dir.path(), QStringLiteral("bMain"));
        HiveTokenStore store(main.get());
        AuthSettings settings;
        settings.origin = real.origin();
        AuthRepository auth(store, *main, settings);
        POSServerService server(ServerClientSettings{real.origin()});
        // The hooks are set once, before anyone signs in. The same client gets the delivery list
        // after the login further down, so it need not be built again.
        server.setAuthHooks(auth.serverHooks());
        PosStaff client(server);

        const QList<AppUser> all = awaitTask(client.getAllStaff());  // without a token
        QCOMPARE(names(all), (QStringList{QStringLiteral("Ana"), QStringLiteral("Dan")}));
        for (const AppUser& u : all) {
            QCOMPARE(u.status, QStringLiteral("active"));
            // The plain list brings no permission entries, which hasPermission takes as allowed.
            QVERIFY(u.permissions.isEmpty());
        }

        // The cloud is out of reach, so the refresh fails and the plain list stands in.
        AppUserDB directory(client);
        QCOMPARE(names(awaitTask(directory.refresh())), names(all));
        // The refresh did not fill the delivery list, and a list not yet fetched has no value,
        // which is different from an empty one.
        QVERIFY(!directory.deliveryPersons());

        // The delivery list wants a signed-in member.
        QVERIFY_THROWS_EXCEPTION(StaffApiException, awaitTask(client.getDeliveryStaff()));
        // The call that was refused just above succeeds after this login, so the order of the two
        // matters.
        awaitTask(auth.login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        const QList<AppUser> delivery = awaitTask(directory.fetchDeliveryPersons());
        QCOMPARE(names(delivery), QStringList{QStringLiteral("Dan")});
        QCOMPARE(delivery.first().role, QStringLiteral("delivery_person"));
        // Ana is not in the delivery list, so fetching that list must leave the full staff list in
        // place.
        QCOMPARE(directory.get(QStringLiteral("cashier-1"))->name, QStringLiteral("Ana"));
        // A missing id and an unknown id both give nothing and do not throw.
        QVERIFY(!directory.get(std::nullopt));
        QVERIFY(!directory.get(QStringLiteral("nobody")));
    }

    // Each row is a body sent with status 200, so success or failure has to be read from the body
    // alone.
    void staffListShapes_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<QString>("names");  // joined by ","; "!" + message for a failure
        // Ben has no "name", so his "username" is shown instead.
        QTest::newRow("data.staff") << R"({"success":true,"data":{"staff":[{"id":"1","name":"Ana"},{"id":"2","username":"Ben"}]}})" << "Ana,Ben";
        // The text entry "junk" is skipped and does not spoil the rest of the list.
        QTest::newRow("data list") << R"({"success":true,"data":[{"id":"1","name":"Ana"},"junk",{"id":"2","username":"Ben"}]})" << "Ana,Ben";
        QTest::newRow("bare list") << R"([{"id":"1","name":"Ana"}])" << "Ana";
        // The server's message is passed on when there is one. Without it, as in the next row, a
        // general sentence takes its place.
        QTest::newRow("failure with message") << R"({"success":false,"error":{"message":"Store not set up"}})" << "!Store not set up";
        QTest::newRow("failure without message") << R"({"success":false,"error":{}})" << "!Unable to load staff. Try again.";
        // A single object where the list belongs counts as a failure, even though "success" is
        // true.
        QTest::newRow("no list") << R"({"success":true,"data":{"staff":{"id":"1"}}})" << "!Unable to load staff. Try again.";
        // A body that cannot be read as JSON becomes the message itself.
        QTest::newRow("not JSON") << "<html>" << "!<html>";
    }
    void staffListShapes() {
        QFETCH(QString, reply);
        QFETCH(QString, names);
        ScriptedHttpServer fake;
        fake.script([&](const ScriptedRequest&) { return ScriptedAnswer{200, reply.toStdString()}; });
        POSServerService server(ServerClientSettings{fake.origin()});
        PosStaff client(server);
        // Either outcome is compared with the same column. A list returned where a failure was
        // expected still fails, since its names do not start with "!".
        try {
            const QList<AppUser> list = awaitTask(client.getAllStaff());
            QStringList got;
            for (const AppUser& u : list) got << u.name;
            QCOMPARE(got.join(u','), names);
            // None of the replies gives a role or a status, so these are the defaults the client
            // fills in.
            QCOMPARE(list.first().role, QStringLiteral("cashier"));
            QCOMPARE(list.first().status, QStringLiteral("active"));
        } catch (const StaffApiException& e) {
            QCOMPARE(u'!' + e.message(), names);
        }
    }

    // Lets the system choose a free port and then closes the listener, so that nothing answers
    // there. The port is read before closing because a closed QTcpServer reports 0.
    void unreachableServer() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        POSServerService server(ServerClientSettings{QStringLiteral("http://127.0.0.1:%1").arg(port)});
        PosStaff client(server);
        try {
            awaitTask(client.getAllStaff());
            QFAIL("no failure");
        } catch (const StaffApiException& e) {
            // A failed connection arrives as the same exception type as a refusal by the server,
            // with a fixed text.
            QCOMPARE(e.message(), QStringLiteral("Unable to reach the local POS server."));
        }
    }

    // Counts the requests the fake receives to tell a kept list from one that was fetched again.
    void directoryKeepsItsLists() {
        ScriptedHttpServer fake;
        bool empty = true;
        fake.script([&](const ScriptedRequest& r) {
            // Id 7 has a different name in each list, so the name shows which list a lookup was
            // answered from.
            if (r.path == "/v1/staff/delivery")
                return ScriptedAnswer{200, R"({"success":true,"data":[{"id":"7","name":"Dan on the road"}]})"};
            return ScriptedAnswer{200, empty ? R"({"success":true,"data":[]})"
                                             : R"({"success":true,"data":[{"id":"7","name":"Dan"}]})"};
        });
        POSServerService server(ServerClientSettings{fake.origin()});
        // The braces matter: with round brackets C++ would read this line as the declaration of a
        // function taking a PosStaff.
        AppUserDB directory{PosStaff(server)};

        QVERIFY(awaitTask(directory.fetchAll()).isEmpty());
        empty = false;
        QCOMPARE(awaitTask(directory.fetchAll()).size(), 1);  // an empty list is asked for again
        awaitTask(directory.fetchAll());
        // Three fetches make two requests: the empty answer is not kept, the filled one is, and
        // the third fetch uses it.
        QCOMPARE(fake.count("/v1/staff"), 2);
        // After clear the next fetch goes to the server again, which brings the count to 3.
        directory.clear();
        awaitTask(directory.fetchAll());
        QCOMPARE(fake.count("/v1/staff"), 3);

        awaitTask(directory.fetchDeliveryPersons());
        // Id 7 is now in both lists, and the name from the delivery list is the one returned.
        QCOMPARE(directory.get(QStringLiteral("7"))->name, QStringLiteral("Dan on the road"));
    }
};

// No windows are needed, only the event loop on which the requests and their answers run.
QTEST_GUILESS_MAIN(StaffDirectoryTest)
#include "staff_directory_test.moc"
