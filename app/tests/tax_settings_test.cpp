// The branch configuration client and the tax settings: accessors, resolving a product's
// taxes like the server, the display label, and the catalogue client with its cached copy.
#include <QTemporaryDir>
#include <QtTest>

#include "await_task.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/formats/json_reader.h"
#include "core/formats/json_value.h"
#include "services/pos_configs.h"
#include "services/pos_taxes.h"
#include "services/tax_configs.h"
#include "support/real_pos_server.h"
#include "support/scripted_http_server.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::ScriptedAnswer;
using kelvora::app::test::ScriptedHttpServer;
using kelvora::app::test::ScriptedRequest;

namespace {

// Runs the tax settings over two storage boxes in a temporary directory, which all the tests
// share. Each test that needs settings begins with fresh(), which empties both boxes and builds a
// TaxConfigs on them. A test may then write straight into a box, and the same TaxConfigs answers
// from the new value. The small builders here make JSON values, taxes and groups in memory, and
// parse() needs valid JSON because it dereferences the result unchecked. The last test fills the
// same settings from a running server, then switches to one that fails.
QJsonValue parse(const char* text) { return *decodeJsonValue(QByteArray(text)); }

Tax tax(const char* id, double rate, bool active = true) {
    Tax t;
    t.id = QString::fromLatin1(id);
    t.name = t.id;
    t.rate = rate;
    t.isActive = active;
    return t;
}

// Members get sort order 0 and no embedded tax, so a group built here can only find its rates
// among the cached taxes.
TaxGroup group(const char* id, QStringList taxIds, bool active = true) {
    TaxGroup g;
    g.id = QString::fromLatin1(id);
    g.isActive = active;
    for (const QString& taxId : taxIds) g.taxes << TaxGroupMember{taxId, 0, std::nullopt};
    return g;
}

// One number shows which taxes were picked: t5 and t10 give 15, and an inactive 20 slipping in
// would give 35. An empty list gives 0.
double sumOfRates(const QList<Tax>& taxes) {
    double r = 0;
    for (const Tax& t : taxes) r += t.rate;
    return r;
}

}  // namespace

class TaxSettingsTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Declared after dir_, so the boxes are destroyed before the directory that holds their files
    // is removed.
    std::unique_ptr<Box> configs_;
    std::unique_ptr<Box> main_;

    // Clears both boxes first, since they outlive each test and would carry settings over. The
    // result is built on the boxes themselves, so they must stay open while it is in use.
    TaxConfigs fresh(const QList<std::pair<QString, QJsonValue>>& settings) {
        configs_->clear();
        main_->clear();
        for (const auto& [k, v] : settings) configs_->put(k, v);
        return TaxConfigs(*configs_, *main_);
    }

  private slots:
    // Runs once, before the other tests. The directory is checked first because both boxes are
    // opened inside it.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        configs_ = Box::open(dir_.path(), QStringLiteral("bConfigs"));
        main_ = Box::open(dir_.path(), QStringLiteral("bMain"));
    }

    void taxSwitch_data() {
        QTest::addColumn<QJsonValue>("configValue");  // undefined: absent
        QTest::addColumn<QJsonValue>("legacyValue");
        QTest::addColumn<bool>("enabled");
        // Capitals and a trailing blank do not matter.
        QTest::newRow("Yes with a blank") << QJsonValue("Yes ") << QJsonValue() << true;
        // A text outside the accepted ones counts as off, even one that reads like a yes.
        QTest::newRow("on") << QJsonValue("on") << QJsonValue() << false;
        QTest::newRow("1") << QJsonValue("1") << QJsonValue() << true;
        QTest::newRow("bool") << QJsonValue(true) << QJsonValue() << true;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << QJsonValue() << false;
        // With no enable_tax among the settings, the older key in the main box decides.
        QTest::newRow("legacy") << QJsonValue(QJsonValue::Undefined) << QJsonValue("true") << true;
        // An empty text is still a stored value, so it counts as off and the older key is not
        // asked.
        QTest::newRow("empty hides legacy") << QJsonValue("") << QJsonValue("true") << false;
    }
    // Runs once for each row. The TaxConfigs exists before the values are written, so taxEnabled()
    // has to look at the boxes when it is called.
    void taxSwitch() {
        QFETCH(QJsonValue, configValue);
        QFETCH(QJsonValue, legacyValue);
        QFETCH(bool, enabled);
        TaxConfigs taxes = fresh({});
        if (!configValue.isUndefined()) configs_->put(QStringLiteral("enable_tax"), configValue);
        // The rows give null for "no legacy value", so null is skipped here as well as undefined.
        if (!legacyValue.isNull() && !legacyValue.isUndefined()) main_->put(QStringLiteral("branchEnableTax"), legacyValue);
        QCOMPARE(taxes.taxEnabled(), enabled);
    }

    void productTaxesResolveLikeTheServer() {
        // The blanks around g2 must be trimmed for the default group to be found. The rate of 7 is
        // a decoy: a result of 7 would mean the plain rate was taken although a default group
        // exists.
        TaxConfigs taxes = fresh({{QStringLiteral("enable_tax"), QStringLiteral("true")},
                                  {QStringLiteral("default_tax_group_id"), QStringLiteral(" g2 ")},
                                  {QStringLiteral("tax_rate"), QStringLiteral("7")}});
        // The inactive tax has a rate of its own, 20, so that counting it by mistake would change
        // the sums.
        taxes.setCachedTaxes({tax("t5", 5), tax("t10", 10), tax("off", 20, false)});
        // g1 is active but holds only an inactive tax, g2 adds up to 5 + 10 = 15, and g3 is
        // inactive.
        taxes.setCachedTaxGroups({group("g1", {QStringLiteral("off")}), group("g2", {QStringLiteral("t5"), QStringLiteral("t10")}),
                                  group("g3", {QStringLiteral("t5")}, false)});

        // A group that does not exist, or is inactive, falls through to the default group.
        QCOMPARE(sumOfRates(taxes.resolveTaxesForProduct(QStringLiteral("g9"))), 15.0);
        // Using the inactive g3 itself would give 5, the rate of its only tax.
        QCOMPARE(sumOfRates(taxes.resolveTaxesForProduct(QStringLiteral("g3"))), 15.0);
        // Inclusive means the price already holds the tax: 115 - 115 / 1.15 = 15. Adding 15% on
        // top would give 17.25.
        QCOMPARE(taxes.calculateTaxForProduct(QStringLiteral("g9"), 115), 15.0);  // inclusive by default
        configs_->put(QStringLiteral("tax_method"), QStringLiteral("exclusive"));
        // Exclusive puts the tax on top of the price: 100 * 15% = 15. The inclusive sum would give
        // about 13.04.
        QCOMPARE(taxes.calculateTaxForProduct(QStringLiteral("g9"), 100), 15.0);
        // An active group whose taxes are all inactive pays no tax, default or not.
        QVERIFY(taxes.resolveTaxesForProduct(QStringLiteral("g1")).isEmpty());
        QCOMPARE(taxes.calculateTaxForProduct(QStringLiteral("g1"), 100), 0.0);
        // Tax off: nothing at all.
        configs_->put(QStringLiteral("enable_tax"), QStringLiteral("no"));
        // g2 is active and worth 15%, so an empty list here can only come from the switch.
        QVERIFY(taxes.resolveTaxesForProduct(QStringLiteral("g2")).isEmpty());
        QCOMPARE(taxes.calculateTaxForProduct(QStringLiteral("g2"), 100), 0.0);
    }

    // No product group, default group or cached tax is set, so one tax is made up from tax_name
    // and tax_rate. The blank name becomes "Tax" and the text "5" becomes 5.0.
    void theDefaultRateStandsInForGroups() {
        TaxConfigs taxes = fresh({{QStringLiteral("enable_tax"), true},
                                  {QStringLiteral("tax_rate"), QStringLiteral("5")},
                                  {QStringLiteral("tax_name"), QStringLiteral("")}});
        const QList<Tax> resolved = taxes.resolveTaxesForProduct(std::nullopt);
        QCOMPARE(resolved.size(), 1);
        QCOMPARE(resolved.first().name, QStringLiteral("Tax"));
        QCOMPARE(resolved.first().rate, 5.0);
        // A rate that is not a number gives no tax at all, not a tax at 0%.
        configs_->put(QStringLiteral("tax_rate"), QStringLiteral("abc"));
        QVERIFY(taxes.resolveTaxesForProduct(std::nullopt).isEmpty());
    }

    // Undefined stands for a setting that is not written, which is a different case from a blank
    // one.
    void displayLabel_data() {
        QTest::addColumn<QJsonValue>("name");
        QTest::addColumn<QJsonValue>("rate");
        QTest::addColumn<QString>("label");
        // A rate with a fraction is shown with two decimals, so 7.5 becomes 7.50, while a whole
        // rate has none.
        QTest::newRow("fraction") << QJsonValue("VAT") << QJsonValue("7.5") << "VAT (7.50%)";
        QTest::newRow("whole") << QJsonValue("VAT") << QJsonValue(5) << "VAT (5%)";
        // A blank name falls back to "Tax", and a rate of 0 leaves out the brackets.
        QTest::newRow("blank at 0") << QJsonValue("  ") << QJsonValue("0") << "Tax";
        // A missing name gives "VAT", unlike a blank one.
        QTest::newRow("defaults") << QJsonValue(QJsonValue::Undefined) << QJsonValue(QJsonValue::Undefined) << "VAT";
    }
    // The tax switch is never set here, so the label must not depend on it.
    void displayLabel() {
        QFETCH(QJsonValue, name);
        QFETCH(QJsonValue, rate);
        QFETCH(QString, label);
        TaxConfigs taxes = fresh({});
        if (!name.isUndefined()) configs_->put(QStringLiteral("tax_name"), name);
        if (!rate.isUndefined()) configs_->put(QStringLiteral("tax_rate"), rate);
        QCOMPARE(taxes.taxDisplayLabel(), label);
    }

    void cachedCatalogueKeepsOnlyWhatItWrites() {
        TaxConfigs taxes = fresh({{QStringLiteral("enable_tax"), QStringLiteral("yes")}});
        // The two members spell their keys differently, in snake case and in camel case, and both
        // are read. The text between them is not an object and is dropped, which leaves two
        // members.
        TaxGroup g = TaxGroup::fromJson(parse(R"({"id":"g1","branch_id":"b","taxes":[
            {"tax_id":"t1","sort_order":"2.0","tax":{"id":"t1","rate":"5"}}, "junk",
            {"taxId":"t2","sortOrder":3,"tax":{"id":"t2","rate":9}}]})").toObject());
        QCOMPARE(g.branchId, QStringLiteral("b"));
        QCOMPARE(g.taxes.size(), 2);
        // A sort order given as text reads as 0, even "2.0", though a rate given as text is
        // converted.
        QCOMPARE(g.taxes[0].sortOrder, 0);
        QCOMPARE(g.taxes[1].sortOrder, 3);
        QCOMPARE(g.taxes[0].tax->rate, 5.0);
        taxes.setCachedTaxGroups({g});
        // The cached t1 has rate 4 while the embedded one had 5, so the resolved rate shows which
        // of them was used.
        taxes.setCachedTaxes({tax("t1", 4)});
        // Read back, the members lost their embedded taxes: t1 comes from the cached taxes, t2 is gone.
        const QList<Tax> resolved = taxes.resolveTaxesForProduct(QStringLiteral("g1"));
        QCOMPARE(resolved.size(), 1);
        QCOMPARE(resolved.first().rate, 4.0);

        // Overwrites the stored taxes with text that is not JSON. Reading them must throw and name
        // the key, not return an empty list that would look like a catalogue without taxes.
        configs_->put(QStringLiteral("taxes_cache"), QStringLiteral("{broken"));
        try {
            taxes.cachedTaxes();
            QFAIL("read a broken cache");
        } catch (const JsonReadError& e) {
            QCOMPARE(e.field(), QStringLiteral("taxes_cache"));
        }
    }

    // A bool given as text is an error, and the error carries the key as the JSON spells it.
    void aWronglyTypedMemberNamesTheField() {
        try {
            Tax::fromJson(parse(R"({"id":"t1","isActive":"yes"})").toObject());
            QFAIL("read a text as a bool");
        } catch (const JsonReadError& e) {
            QCOMPARE(e.field(), QStringLiteral("isActive"));
            QVERIFY(e.message().contains(QStringLiteral("\"isActive\"")));
        }
        // An object where the list of members belongs is refused too.
        QVERIFY_THROWS_EXCEPTION(JsonReadError, TaxGroup::fromJson(parse(R"({"id":"g","taxes":{"a":1}})").toObject()));
        // Ids and rates are read more loosely: the number 7 becomes the text "7", and a rate that
        // is no number does not throw.
        QVERIFY(Tax::fromJson(parse(R"({"id":7,"rate":"x","is_active":false})").toObject()).id == QStringLiteral("7"));
    }

    void snapshotReading() {
        // Every setting ends up as text: 1 becomes "1" and null becomes "". Without a sync part
        // the sync fields stay unset.
        PosConfigSnapshot a = PosConfigSnapshot::fromReply(parse(R"({"data":{"configs":{"a":1,"b":null}}})"));
        QCOMPARE(a.configs.value(QStringLiteral("a")), QStringLiteral("1"));
        QCOMPARE(a.configs.value(QStringLiteral("b")), QStringLiteral(""));
        QVERIFY(!a.sync.lastSuccessAt && !a.sync.inProgress && !a.sync.lastError);

        // The flag may be text in any case, the time is read as UTC, and the error text is
        // trimmed.
        PosConfigSnapshot b = PosConfigSnapshot::fromReply(parse(
            R"({"data":{"configs":{},"sync":{"refreshInFlight":"TRUE","lastSuccessAt":"2024-05-01T10:00:00Z","lastError":"  cloud down "}}})"));
        QVERIFY(b.sync.inProgress);
        QCOMPARE(b.sync.lastSuccessAt->toUTC(), QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC));
        QCOMPARE(*b.sync.lastError, QStringLiteral("cloud down"));
        // The flags are also found at the top level of a reply that has no data part.
        PosConfigSnapshot c = PosConfigSnapshot::fromReply(parse(R"({"refreshInFlight":1,"syncInProgress":true})"));
        QVERIFY(c.sync.inProgress);
        // A reply that is a list gives an empty snapshot and no error.
        QVERIFY(PosConfigSnapshot::fromReply(parse("[1,2]")).configs.isEmpty());
    }

    void configurationAndCatalogueFromTheRealServer() {
        RealPosServer real;
        std::string why;
        QVERIFY2(real.start(R"([{"permissionKey":"orders.read","module":"orders","label":"r","description":""}])",
                            R"({"cashier":{"orders.read":"allow"}})", {{"cashier-1", "Ana", "cashier", "135790"}},
                            {{"branch_id", "b1"}, {"enable_tax", "true"}, {"tax_name", "VAT"}}, &why),
                 why.c_str());
        // Writes the catalogue straight into the server's database: group g2 with two active
        // taxes, 5 and 10.
        QVERIFY(real.exec("INSERT INTO taxes (id, branch_id, name, rate, is_active) VALUES "
                          "('t5','b1','City',5,1),('t10','b1','State',10,1);"
                          "INSERT INTO tax_groups (id, branch_id, name, is_active) VALUES ('g2','b1','Food',1);"
                          "INSERT INTO tax_group_taxes (tax_group_id, tax_id, sort_order) VALUES ('g2','t5',1),('g2','t10',2);"));
        POSServerService server(ServerClientSettings{real.origin()});
        PosConfigs configs(server);

        const PosConfigSnapshot snapshot = awaitTask(configs.getConfigs());
        QCOMPARE(snapshot.configs.value(QStringLiteral("branch_id")), QStringLiteral("b1"));
        QCOMPARE(snapshot.configs.value(QStringLiteral("enable_tax")), QStringLiteral("true"));
        // The cloud is out of reach: the refresh falls back to the plain read.
        QCOMPARE(awaitTask(configs.refreshConfigs()).configs.value(QStringLiteral("branch_id")), QStringLiteral("b1"));

        // Must come before the login below, because fresh() clears the main box that the token
        // store and the repository work on.
        TaxConfigs taxConfigs = fresh({});
        for (auto it = snapshot.configs.constBegin(); it != snapshot.configs.constEnd(); ++it)
            configs_->put(it.key(), it.value());
        // The server's settings name no default group, and the check with the unknown g9 further
        // down needs one.
        configs_->put(QStringLiteral("default_tax_group_id"), QStringLiteral("g2"));
        {
            AuthSettings settings;
            settings.origin = real.origin();
            HiveTokenStore store(main_.get());
            AuthRepository auth(store, *main_, settings);
            awaitTask(auth.login(QStringLiteral("cashier-1"), QStringLiteral("135790")));
            server.setAuthHooks(auth.serverHooks());
            PosTaxes catalogue(server, taxConfigs);
            // Listing also stores the answer through taxConfigs. The calculation and the offline
            // reads below depend on that copy.
            QCOMPARE(awaitTask(catalogue.listTaxes()).size(), 2);
            const QList<TaxGroup> groups = awaitTask(catalogue.listTaxGroups());
            QCOMPARE(groups.size(), 1);
            QCOMPARE(groups.first().taxes.size(), 2);
            // The server client outlives the repository, so the hooks are taken off before this
            // block ends and the repository is destroyed.
            server.setAuthHooks({});
        }
        // g9 is unknown, so g2 applies with the rates just listed: 115 inclusive at 15% holds 15.
        QCOMPARE(taxConfigs.calculateTaxForProduct(QStringLiteral("g9"), 115), 15.0);

        // A server that answers 5xx or nonsense leaves the cached copy in use.
        ScriptedHttpServer fake;
        // Gives two kinds of failure: an error status for the taxes, and for every other path a
        // success whose body is not JSON.
        fake.script([](const ScriptedRequest& r) {
            return r.path == "/v1/taxes" ? ScriptedAnswer{500, R"({"success":false,"error":{"message":"Internal server error"}})"}
                                         : ScriptedAnswer{200, "not json", "text/plain"};
        });
        POSServerService broken(ServerClientSettings{fake.origin()});
        // Shares taxConfigs with the working client above, so its fallback is the copy that client
        // stored.
        PosTaxes offline(broken, taxConfigs);
        QCOMPARE(awaitTask(offline.listTaxes()).size(), 2);
        QCOMPARE(awaitTask(offline.listTaxGroups()).size(), 1);
        // A failed refresh is reported as false and does not throw.
        QCOMPARE(awaitTask(offline.refreshFromCloud()), false);
        PosConfigs brokenConfigs(broken);
        // The plain read turns an unreadable reply into an empty snapshot, while the explicit
        // refresh below throws an error with text for the user.
        QVERIFY(awaitTask(brokenConfigs.getConfigs()).configs.isEmpty());
        try {
            awaitTask(brokenConfigs.refreshConfigs());
            QFAIL("refreshed from nonsense");
        } catch (const UserFacingError& e) {
            QCOMPARE(e.message(), QStringLiteral("Failed to refresh configurations"));
        }
    }
};

// These tests show no widgets, so a core application is enough; it still supplies the event loop.
QTEST_GUILESS_MAIN(TaxSettingsTest)
#include "tax_settings_test.moc"
