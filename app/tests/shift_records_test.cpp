// Shift records (derived totals, expected cash and difference, wire values) and the shift
// client against the real local server, with a scripted fake for a missing active-shift route.
#include <QTemporaryDir>
#include <QtTest>

#include "await_task.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/formats/json_reader.h"
#include "core/formats/json_value.h"
#include "core/records/shift_model.h"
#include "services/pos_shifts.h"
#include "support/real_pos_server.h"
#include "support/scripted_http_server.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::ScriptedAnswer;
using kelvora::app::test::ScriptedHttpServer;
using kelvora::app::test::ScriptedRequest;

namespace {

// The decoded value is dereferenced unchecked, so the text passed here must be valid JSON.
QJsonObject parse(const char* text) { return decodeJsonValue(QByteArray(text))->toObject(); }

// The real server is started with these three keys, and the role defaults below allow a cashier
// each of them. The signed-in cashier can therefore read, open and close a shift in
// shiftsOnTheRealServer.
constexpr const char* kCatalog = R"([
  {"permissionKey":"shifts.read","module":"shifts","label":"Read shifts","description":""},
  {"permissionKey":"shifts.open.self","module":"shifts","label":"Open own shift","description":""},
  {"permissionKey":"shifts.close.self","module":"shifts","label":"Close own shift","description":""}
])";
constexpr const char* kRoleDefaults =
    R"({"cashier":{"shifts.read":"allow","shifts.open.self":"allow","shifts.close.self":"allow"}})";
constexpr const char* kPin = "314159";

}  // namespace

class ShiftRecordsTest : public QObject {
    Q_OBJECT

  private slots:
    // Each row gives a shift as JSON and the three figures that fromMap has to derive from it. Qt
    // Test pairs this method with expectedCashAndDifference by the _data suffix, so the two names
    // must change together.
    void expectedCashAndDifference_data() {
        QTest::addColumn<QString>("shift");
        QTest::addColumn<double>("expected");
        QTest::addColumn<double>("difference");
        QTest::addColumn<double>("cashIn");
        // An open shift without a count: the difference is minus the expected cash.
        QTest::newRow("open, no count") << R"({"id":"s","openingCash":5000,"expectedCash":6000})" << 6000.0 << -6000.0 << 0.0;
        // With no expected cash in the record it is built from the totals: 5000 + 700 - 200 - 100
        // - 50 = 5350. The count of 5000 then gives 5000 - 5350 = -350.
        QTest::newRow("expected absent") << R"({"id":"s","openingCash":5000,"totalCashIn":700,"totalCashOut":200,
                                               "totalRefunds":100,"totalExpenses":50,"closingCash":5000})"
                                         << 5350.0 << -350.0 << 700.0;
        // Text that is no number counts as absent, while the opening cash "100" is read as 100.
        // Nothing else moved, so 100 is expected.
        QTest::newRow("expected not numeric") << R"({"id":"s","openingCash":"100","expectedCash":"n/a"})" << 100.0 << -100.0 << 0.0;
        // A stored zero is kept when there are no movements to contradict it, even though the
        // drawer opened with 100.
        QTest::newRow("zero without movements stays") << R"({"id":"s","openingCash":100,"expectedCash":0,"difference":0})"
                                                      << 0.0 << 0.0 << 0.0;
        // Movements make a stored zero give way. Cash in is 30 + 20 = 50, as a sale counts with
        // it; cash out and the refund take 5 + 7 = 12; so 100 + 50 - 12 = 138. The text amount
        // "30" is read as a number and the entry "junk" is skipped.
        QTest::newRow("zero text with movements is recomputed")
            << R"({"id":"s","openingCash":100,"expectedCash":"0","difference":0,"totalCashIn":0,
                  "cashMovements":[{"type":"cash_in","amount":"30"},{"type":"sale","amount":20},
                                   {"type":"cash_out","amount":5},{"type":"refund","amount":7},"junk"]})"
            << 138.0 << -138.0 << 50.0;
        // A card refund counts in the refunds total but took no cash out of the drawer.
        QTest::newRow("card refunds leave the drawer alone")
            << R"({"id":"s","openingCash":100,"expectedCash":0,"totalRefunds":40,"totalCashIn":20,
                  "cashMovements":[{"type":"sale","amount":20}]})"
            << 120.0 << -120.0 << 20.0;
        // The stored expected cash is not zero, so it stays at 100 and does not become 130. The
        // difference of 0 is kept because a closing count is present. The missing cash-in total is
        // still filled from the movement, giving 30.
        QTest::newRow("explicit count keeps its difference")
            << R"({"id":"s","openingCash":100,"expectedCash":100,"closingCash":100,"difference":0,
                  "cashMovements":[{"type":"cash_in","amount":30}]})"
            << 100.0 << 0.0 << 30.0;
    }
    // Runs once for each row. QCOMPARE allows doubles a small relative error, which shrinks to
    // nothing at zero, so the rows expecting 0.0 need exactly zero.
    void expectedCashAndDifference() {
        QFETCH(QString, shift);
        QFETCH(double, expected);
        QFETCH(double, difference);
        QFETCH(double, cashIn);
        const ShiftModel s = ShiftModel::fromMap(decodeJsonValue(shift.toUtf8())->toObject());
        QCOMPARE(s.expectedCash, expected);
        QCOMPARE(s.difference, difference);
        QCOMPARE(s.totalCashIn, cashIn);
    }

    // Follows a record through fromMap, toMap and back, then through parseShift. fromMap takes the
    // bare shift object, while parseShift is given the whole answer with the shift under "data".
    void fieldsAndWireValues() {
        const ShiftModel s = ShiftModel::fromMap(parse(R"({"shiftId":"s9","staff":{"id":"u1","name":""},"status":"OPEN",
            "openedAt":"2024-05-01T08:00:00+04:00","cashMovements":[{"type":"CASH_OUT","purpose":"tip","amount":1},
            {"type":"cash_out","purpose":"drawer_withdrawal","amount":2}]})"));
        // Without an "id" key fromMap takes "shiftId", and the staff id comes from the nested
        // staff object. An empty staff name is read as no name at all.
        QCOMPARE(s.id, QStringLiteral("s9"));
        QCOMPARE(s.staffId, QStringLiteral("u1"));
        QVERIFY(!s.staffName);
        QVERIFY(s.isOpen());
        // 08:00 at an offset of +04:00 is 04:00 in UTC, so the offset in the text has to be
        // honoured.
        QCOMPARE(s.openedAt->toUTC(), QDateTime(QDate(2024, 5, 1), QTime(4, 0), Qt::UTC));
        // Capitals are accepted in the status but not in a movement type: "CASH_OUT" is not
        // recognised and falls back to CashIn. The unknown purpose "tip" falls back to General in
        // the same way.
        QCOMPARE(s.cashMovements[0].type, CashMovementType::CashIn);
        QCOMPARE(s.cashMovements[0].purpose, CashMovementPurpose::General);
        QCOMPARE(s.cashMovements[1].purpose, CashMovementPurpose::DrawerWithdrawal);
        // The record has no totals, so both figures come from the movements. The first one, read
        // as cash in, gives 1 and the second gives 2.
        QCOMPARE(s.displayCashIn(), 1.0);
        QCOMPARE(s.displayCashOut(), 2.0);
        // The status text is not trimmed, so a leading space is enough to make it unknown. Unknown
        // and missing statuses both read as closed.
        QCOMPARE(shiftStatusFromServer(QStringLiteral(" open")), ShiftStatus::Closed);
        QCOMPARE(shiftStatusFromServer(std::nullopt), ShiftStatus::Closed);

        const QJsonObject stored = s.toMap();
        // The stored form uses the lower-case wire values, whatever case was read.
        QCOMPARE(stored.value(QStringLiteral("status")).toString(), QStringLiteral("open"));
        // A missing key would give an undefined value, which differs from null, so this also shows
        // that "closedAt" is written for an open shift.
        QCOMPARE(stored.value(QStringLiteral("closedAt")), QJsonValue(QJsonValue::Null));
        QCOMPARE(stored.value(QStringLiteral("cashMovements")).toArray().at(1).toObject().value(QStringLiteral("type")).toString(),
                 QStringLiteral("cash_out"));
        // Reading the stored form again must not shift the opening time or derive another expected
        // cash.
        const ShiftModel back = ShiftModel::fromMap(stored);
        QCOMPARE(back.openedAt, s.openedAt);
        QCOMPARE(back.expectedCash, s.expectedCash);

        // The payments by method, numbers or their text, kept through the stored form.
        const ShiftModel split = ShiftModel::fromMap(parse(R"({"id":"s8","totalCardPayments":1650,"paymentTotals":[
            {"paymentMethod":"card","netTotal":1300},{"paymentMethod":"wallet","netTotal":"600"},7,
            {"paymentMethod":"credit","netTotal":-250}]})"));
        // The bare 7 is not an object and is skipped, which leaves three of the four entries. A
        // negative total is kept as it is, and a method without an entry gives 0.
        QCOMPARE(split.paymentTotals.size(), 3);
        QCOMPARE(split.paymentTotal(QStringLiteral("card")), 1300.0);
        QCOMPARE(split.paymentTotal(QStringLiteral("wallet")), 600.0);
        QCOMPARE(split.paymentTotal(QStringLiteral("credit")), -250.0);
        QCOMPARE(split.paymentTotal(QStringLiteral("bank")), 0.0);
        // The stored form keeps the order of the entries, so they can be checked by index.
        const ShiftModel kept = ShiftModel::fromMap(split.toMap());
        QCOMPARE(kept.paymentTotals.size(), 3);
        QCOMPARE(kept.paymentTotals[2].paymentMethod, QStringLiteral("credit"));
        QCOMPARE(kept.paymentTotals[1].netTotal, 600.0);

        // A whole answer needs the key "id"; a map of movements is a read error naming the field.
        QVERIFY_THROWS_EXCEPTION(PosShiftsException, PosShifts::parseShift(QJsonValue(parse(R"({"data":{"shiftId":"s9"}})")), QStringLiteral("f")));
        // A try block is used because the field name inside the exception is checked too. QFAIL is
        // reached only when nothing was thrown.
        try {
            PosShifts::parseShift(QJsonValue(parse(R"({"data":{"id":"s9","cashMovements":{"a":1}}})")), QStringLiteral("f"));
            QFAIL("read");
        } catch (const JsonReadError& e) {
            QCOMPARE(e.field(), QStringLiteral("cashMovements"));
        }
        // Totals keyed by method are refused just as the movements are: the reader wants a list of
        // entries.
        try {
            PosShifts::parseShift(QJsonValue(parse(R"({"data":{"id":"s9","paymentTotals":{"card":1}}})")), QStringLiteral("f"));
            QFAIL("read");
        } catch (const JsonReadError& e) {
            QCOMPARE(e.field(), QStringLiteral("paymentTotals"));
        }
    }

    // Takes one shift through its life: none active, opened, a second opening refused, found by
    // three routes, closed, none active again.
    void shiftsOnTheRealServer() {
        RealPosServer real;
        std::string why;
        QVERIFY2(real.start(kCatalog, kRoleDefaults, {{"cashier-1", "Ana", "cashier", kPin}}, {}, &why), why.c_str());
        QTemporaryDir dir;
        auto main = Box::open(dir.path(), QStringLiteral("bMain"));
        HiveTokenStore store(main.get());
        AuthSettings settings;
        settings.origin = real.origin();
        AuthRepository auth(store, *main, settings);
        POSServerService server(ServerClientSettings{real.origin()});
        server.setAuthHooks(auth.serverHooks());
        std::vector<ServerFailureReport> reports;
        // The reporter writes to the vector above by reference, and the loop at the end reads what
        // it gathered.
        server.setFailureReporter([&](const ServerFailureReport& r) { reports.push_back(r); });
        awaitTask(auth.login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        PosShifts shifts(server);

        // Having no active shift is an ordinary result, an empty value, and not an exception.
        QVERIFY(!awaitTask(shifts.getActiveShift(QStringLiteral("cashier-1"))));
        // Nothing has moved yet, so the expected cash equals the opening 5000, and without a count
        // the difference is -5000.
        const ShiftModel opened =
            awaitTask(shifts.openShift(QStringLiteral("cashier-1"), QStringLiteral("dev-1"), 5000, QStringLiteral("float")));
        QVERIFY(opened.isOpen());
        QCOMPARE(opened.openingCash, 5000.0);
        QCOMPARE(opened.expectedCash, 5000.0);
        QCOMPARE(opened.difference, -5000.0);
        // One member can have only one active shift, and the server's own wording reaches the
        // caller through the exception.
        try {
            awaitTask(shifts.openShift(QStringLiteral("cashier-1"), QStringLiteral("dev-1"), 0, {}));
            QFAIL("opened twice");
        } catch (const PosShiftsException& e) {
            QCOMPARE(e.message(), QStringLiteral("staff already has an active shift"));
        }
        const auto active = awaitTask(shifts.getActiveShift(QStringLiteral("cashier-1")));
        QVERIFY(active);
        QCOMPARE(active->id, opened.id);
        QCOMPARE(awaitTask(shifts.getShift(opened.id)).id, opened.id);
        // A single entry shows that the refused opening left no shift behind.
        QCOMPARE(awaitTask(shifts.listShifts()).size(), 1);
        // An id cannot step out of its route.
        QVERIFY_THROWS_EXCEPTION(UserFacingError, awaitTask(shifts.getShift(QStringLiteral(".."))));

        // Closing supplies the count: 4900 against the expected 5000 leaves 100 too little.
        const ShiftModel closed = awaitTask(shifts.closeShift(opened.id, 4900, QStringLiteral("short")));
        QVERIFY(!closed.isOpen());
        QCOMPARE(closed.difference, -100.0);
        QVERIFY(!awaitTask(shifts.getActiveShift(QStringLiteral("cashier-1"))));
        // Only a 404 is ruled out here, so other reported failures do not fail the test. The
        // message of the report is shown if one turns up.
        for (const ServerFailureReport& r : reports) QVERIFY2(r.status != 404, qPrintable(r.message));
    }

    // When the active-shift route is missing, the client has to find the shift in the list
    // instead.
    void aMissingActiveShiftRouteFallsBackToTheOpenList() {
        ScriptedHttpServer fake;
        fake.script([](const ScriptedRequest& r) {
            // Every other path gets the same list whatever its query says, so the client itself
            // has to pick by staff id and status.
            if (r.path == "/v1/shifts/active") return ScriptedAnswer{404, "Cannot GET /v1/shifts/active", "text/plain"};
            return ScriptedAnswer{200, R"({"success":true,"data":[{"id":"a","staffId":"u2","status":"open"},
                {"id":"b","staffId":"u1","status":"closed"},{"id":"c","staffId":"u1","status":"open"}]})"};
        });
        POSServerService server(ServerClientSettings{fake.origin()});
        std::vector<ServerFailureReport> reports;
        server.setFailureReporter([&](const ServerFailureReport& r) { reports.push_back(r); });
        PosShifts shifts(server);
        // Without escaping, the text would add a second staffId parameter for u2, who does have an
        // open shift in the list.
        const auto found = awaitTask(shifts.getActiveShift(QStringLiteral("u1&staffId=u2")));
        QVERIFY(!found);  // the whole text is one staff id
        // The first request seen shows that the active route is tried before the list, with "&"
        // and "=" escaped inside the one value.
        QCOMPARE(QString::fromStdString(fake.seen().front().target), QStringLiteral("/v1/shifts/active?staffId=u1%26staffId%3Du2"));
        const auto mine = awaitTask(shifts.getActiveShift(QStringLiteral("u1")));
        QVERIFY(mine);
        // Shift a belongs to another member and b is closed, which leaves c.
        QCOMPARE(mine->id, QStringLiteral("c"));
        // The 404 that leads to the fallback is expected and must not reach the failure reporter.
        QVERIFY(reports.empty());
    }
};

// The tests need an event loop but no windows. The moc include below has to stay, because the
// class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(ShiftRecordsTest)
#include "shift_records_test.moc"
