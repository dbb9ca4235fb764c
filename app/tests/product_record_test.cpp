// The product record as the app keeps it: its maps held compactly read back as they were given,
// awkward products read as the rules say, and a real server's catalogue written back by toJson
// as the server sent it.
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include "await_task.h"
#include "core/formats/compact_json_object.h"
#include "core/net/server_client.h"
#include "core/records/product_model.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "support/real_pos_server.h"
#include "support/session_clients.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::RealPosServer;

namespace {

// Text that does not parse, or whose top level is not an object, gives an empty object here, so
// every fixture passed in has to be one valid JSON object for the comparisons on it to mean
// anything.
QJsonObject objectOf(const QByteArray& text) { return QJsonDocument::fromJson(text).object(); }

// A product's written form without the times a record without them takes from the clock.
QJsonObject withoutClock(QJsonObject product) {
    // The product comes in by value, so the removals touch only this copy and the caller's object
    // keeps its times.
    product.remove(QStringLiteral("createdAt"));
    product.remove(QStringLiteral("updatedAt"));
    // Reading an entry out of a QJsonArray gives a copy, so the variants are stripped one at a
    // time and gathered in a new array.
    QJsonArray variants;
    for (const QJsonValue& v : product.value(QStringLiteral("productVariants")).toArray()) {
        QJsonObject o = v.toObject();
        o.remove(QStringLiteral("createdAt"));
        o.remove(QStringLiteral("updatedAt"));
        variants.append(o);
    }
    // The array is put back even when the product had none, so a missing productVariants and an
    // empty one look alike in whatever is compared after this.
    product.insert(QStringLiteral("productVariants"), variants);
    return product;
}

constexpr const char* kCatalog = R"([
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""}
])";
// The role and the permission key have to match the other fixtures: "cashier" is the role given to
// the user the server starts with, and "products.read" is the key listed in the catalogue above.
constexpr const char* kRoleDefaults = R"({"cashier":{"products.read":"allow"}})";
// Used twice, once to create the user on the server and once to log in as that user, so both ends
// have to take it from here.
constexpr const char* kPin = "314159";

}  // namespace

// Qt Test runs the private slots as tests. A slot whose name ends in _data is not a test itself:
// it fills the table for the slot of the same name without the ending, which then runs once for
// each row.
class ProductRecordTest : public QObject {
    Q_OBJECT

  private slots:
    void compactMapsReadBackAsGiven_data();
    void compactMapsReadBackAsGiven();
    void awkwardProductsRead_data();
    void awkwardProductsRead();
    void theServersCatalogueWritesBackAsSent();
};

// Whatever a map holds comes back from its compact form as it went in, member by member and
// whole.
void ProductRecordTest::compactMapsReadBackAsGiven_data() {
    // The column's name and type have to agree with the QFETCH in the test, which looks the value
    // up by both at run time.
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("empty") << QByteArray("{}");
    // The one row with a null member and with an "id". It makes the checks after the loop bite:
    // contains("locationId") is true while holds is false, and removing "id" really takes
    // something away.
    QTest::newRow("a stock row") << QByteArray(
        R"({"createdAt":"2026-01-01T10:00:00.5+04:00","id":"inv1","licenseId":42,"locationId":null,"minStockAlert":5,)"
        R"("reservedStock":0,"stock":-3,"trackInventory":true,"updatedAt":"2026-01-01T10:00:00Z","variantId":"v1"})");
    // The edges of number storage: the smallest 32-bit integer, one past the largest, 2^53 - 1 as
    // the top of the range where a double is exact for every whole number, then fractions, a value
    // far beyond 64-bit integers and a whole number written with a decimal point.
    QTest::newRow("numbers") << QByteArray(
        R"({"a":0,"b":-2147483648,"c":2147483648,"d":9007199254740991,"e":2.75,"f":-0.001,"g":1e300,"h":12.0})");
    // The raw literal leaves the backslashes to the JSON parser. One key is an "e" followed by a
    // combining accent, which must not be merged into one character, and the text starts with a
    // NUL, which would cut it short if it were held as a terminated string.
    QTest::newRow("unicode keys and texts") << QByteArray(
        R"({"名前":"茶 ☕","ключ":"знач","emoji 😀":"","e\u0301":"\u0000 and \"quotes\" \\ \n"})");
    QTest::newRow("nested") << QByteArray(
        R"({"tags":["a",1,null,true,{"b":[[],{}]}],"inner":{"x":{"y":{"z":false}}},"list":[]})");
    // A key of 300 characters and a text of 20000 are both longer than a single length byte can
    // say.
    QTest::newRow("long key and text") << QByteArray("{\"" + QByteArray(300, 'k') + "\":\"" + QByteArray(20000, 't') + "\"}");
    // image_url and imageUrl are different keys and must stay apart. Numbers given as text stay
    // text, and the barcode keeps its spaces and leading zeros.
    QTest::newRow("known and own keys mixed") << QByteArray(
        R"({"barcode":" 0042 ","image_url":"u","imageUrl":"v","minStockAlert":"3","stock":"7","zz":1})");
}
void ProductRecordTest::compactMapsReadBackAsGiven() {
    QFETCH(QByteArray, json);
    const QJsonObject given = objectOf(json);
    const CompactJsonObject held(given);
    QCOMPARE(held.toObject(), given);
    // Comparing the written text as well covers the order of the members and how each number is
    // printed, beyond the equality of the two objects.
    QCOMPARE(QJsonDocument(held.toObject()).toJson(QJsonDocument::Compact), QJsonDocument(given).toJson(QJsonDocument::Compact));
    // This compares lists, so the order counts too: QJsonObject gives its keys sorted, and the
    // compact form has to do the same.
    QCOMPARE(held.keys(), given.keys());
    QCOMPARE(held.size(), given.size());
    QCOMPARE(held.isEmpty(), given.isEmpty());
    for (const QString& key : given.keys()) {
        QCOMPARE(held.value(key), given.value(key));
        QVERIFY(held.contains(key));
    }
    // A missing key has to read as undefined and not as null, since null is what a member that is
    // present but null gives.
    QVERIFY(held.value(QStringLiteral("missing")).isUndefined());
    QVERIFY(!held.contains(QStringLiteral("missing")));
    QVERIFY(!held.holds(u"locationId"));  // null holds nothing

    // A change is the QJsonObject's change.
    CompactJsonObject changed = held;
    QJsonObject expected = given;
    // Depending on the row this adds or replaces: "{}" becomes {"stock":11}, the stock row's -3
    // becomes 11, and in the mixed row the text "7" gives way to a number.
    changed.insert(QStringLiteral("stock"), 11);
    expected.insert(QStringLiteral("stock"), 11);
    // Most rows have no "id", so here removing an absent key is also shown to change nothing.
    changed.remove(QStringLiteral("id"));
    expected.remove(QStringLiteral("id"));
    QCOMPARE(changed.toObject(), expected);
    QCOMPARE(held.toObject(), given);  // the copy it came from is unchanged
}

// Awkward products read as the rules say: the getters and the written form.
void ProductRecordTest::awkwardProductsRead_data() {
    QTest::addColumn<QByteArray>("json");
    // Only the members listed here are compared, so a row names those its case is about and says
    // nothing of the rest.
    QTest::addColumn<QByteArray>("expected");  // members of toJson, as JSON
    QTest::addColumn<QString>("barcode");
    QTest::addColumn<qint64>("stock");
    QTest::addColumn<qint64>("minStock");
    QTest::addColumn<QString>("image");

    // The text price is expected as the number 12.5, and the record's own licenseId 7 wins over
    // the 42 passed to the reader. The barcode is trimmed in the getter and in the top-level
    // member, while the metadata keeps " 123 " as given.
    QTest::newRow("no variants, a price as text")
        << QByteArray(R"({"id":"p1","name":"Çay ☕ 茶","price":"12.5","licenseId":7,"metadata":{"barcode":" 123 ","stock":"7"}})")
        << QByteArray(R"({"price":12.5,"costPrice":0,"unit":null,"licenseId":7,"name":"Çay ☕ 茶","stock":7,)"
                      R"("barcode":"123","metadata":{"barcode":" 123 ","stock":"7"},"productAddons":[]})")
        << "123" << qint64(7) << qint64(0) << "";
    // With no licenseId in the record, the 42 passed in is used. Without any price the cost price
    // is null too, where the row above, which has a price, expects 0. A numeric inventoryMode is
    // expected as text.
    QTest::newRow("no variants and no price")
        << QByteArray(R"({"id":"p2","name":"Bare","inventoryMode":7,"usageCount":3})")
        << QByteArray(R"({"price":null,"costPrice":null,"unit":null,"licenseId":42,"inventoryMode":"7",)"
                      R"("usageCount":3,"metadata":{},"productVariants":[],"taxGroupId":null,"categoryId":null})")
        << "" << qint64(0) << qint64(0) << "";
    // Price, cost, unit and stock come from v2 because it is marked default, though v1 stands
    // first. The blank metadata barcode gives way to the variant's 4711, turned into text. The
    // alert "6" stays text in the metadata but reads as the number 6 elsewhere.
    QTest::newRow("many variants, the second the default")
        << QByteArray(R"({"id":"p3","name":"Kaffee","taxGroupId":5,"metadata":"{\"barcode\":\"  \"}","productVariants":[)"
                      R"({"id":"v1","name":"Klein","sellingPrice":100,"barcode":"111"},)"
                      R"({"id":"v2","name":"Groß","sellingPrice":150,"costPrice":60,"isDefault":true,"unit":"cup",)"
                      R"("barcode":4711,"inventory":{"stock":4,"minStockAlert":"6","id":"i2"}},)"
                      R"({"id":"v3","name":"Riesig","sellingPrice":200.5,"discountPrice":180,"isActive":false,)"
                      R"("inventory":"{\"stock\":1}"}]})")
        << QByteArray(R"({"price":150,"costPrice":60,"unit":"cup","taxGroupId":"5","stock":4,"minStockAlert":6,)"
                      R"("barcode":"4711","metadata":{"barcode":"4711","stock":4,"minStockAlert":"6"}})")
        << "4711" << qint64(4) << qint64(6) << "";
    // Add-ons come back with members kept whatever they are: a null description, an unknown
    // "extra" with nested values, and an entry that lacks most of the usual members.
    QTest::newRow("add-ons kept as sent")
        << QByteArray(R"({"id":"p4","name":"Latte","productVariants":[],"productAddons":[)"
                      R"({"id":"a1","name":"Extra shot","price":150,"isActive":true,"description":null,"displayOrder":0},)"
                      R"({"id":"a2","name":"Süß","price":0.5,"extra":{"deep":[1,"x"]}}]})")
        << QByteArray(R"({"productAddons":[{"id":"a1","name":"Extra shot","price":150,"isActive":true,"description":null,)"
                      R"("displayOrder":0},{"id":"a2","name":"Süß","price":0.5,"extra":{"deep":[1,"x"]}}]})")
        << "" << qint64(0) << qint64(0) << "";
    // A blank imageUrl is written back as it came, yet the getter passes over it and takes the
    // metadata's image_url, trimmed. Stock 2 with an alert at 2 also tests the edge of low stock,
    // where equal counts as low.
    QTest::newRow("metadata as text with more in it")
        << QByteArray(R"({"id":"p5","name":"Tee","imageUrl":"  ","metadata":"{\"image_url\":\" http://x/y.png \",)"
                      R"(\"tags\":[\"a\",{\"b\":1}],\"minStockAlert\":2,\"stock\":\"2\"}"})")
        << QByteArray(R"({"imageUrl":"  ","metadata":{"image_url":" http://x/y.png ","tags":["a",{"b":1}],)"
                      R"("minStockAlert":2,"stock":"2"},"stock":2,"minStockAlert":2})")
        << "" << qint64(2) << qint64(2) << "http://x/y.png";
    // Text that is not JSON gives an empty map. The variant has nothing but a name, so this row
    // also fixes what each absent member is written as: null for most, true for isActive, false
    // for isDefault and 42 for licenseId.
    QTest::newRow("metadata that is no map")
        << QByteArray(R"({"id":"p6","name":"X","metadata":"not json","productVariants":[{"name":"Only"}]})")
        << QByteArray(R"({"metadata":{},"price":null,"productVariants":[{"id":null,"licenseId":42,"productId":null,)"
                      R"("name":"Only","barcode":null,"sellingPrice":null,"costPrice":null,"wholesalePrice":null,)"
                      R"("discountPrice":null,"isActive":true,"isDefault":false,"unit":null,"inventory":null}]})")
        << "" << qint64(0) << qint64(0) << "";
    // "5.0" is not accepted as a whole number, so the stock reads 0, while the metadata receives
    // the text "5.0" unchanged. The variant's null alert does not replace the 9 already in the
    // metadata.
    QTest::newRow("missing numbers and a stock that is no whole number")
        << QByteArray(R"({"id":"p7","name":"Y","productVariants":[{"name":"D","isDefault":true,)"
                      R"("inventory":{"stock":"5.0","minStockAlert":null}}],"metadata":{"minStockAlert":9}})")
        << QByteArray(R"({"price":null,"costPrice":null,"stock":0,"minStockAlert":9,"usageCount":0,)"
                      R"("metadata":{"minStockAlert":9,"stock":"5.0"}})")
        << "" << qint64(0) << qint64(9) << "";
}
void ProductRecordTest::awkwardProductsRead() {
    QFETCH(QByteArray, json);
    QFETCH(QByteArray, expected);
    QFETCH(QString, barcode);
    QFETCH(qint64, stock);
    QFETCH(qint64, minStock);
    QFETCH(QString, image);
    // Read alone and as the one entry of a list: the same record.
    const POSProduct p = POSProduct::fromJson(objectOf(json), 42);
    // The same text is wrapped in the "data" envelope that a product list comes in, so the list
    // reader is held to the same result as the single one.
    const QList<POSProduct> listed = parseProductListBody("{\"data\":[" + json + "]}", 42);
    QCOMPARE(listed.size(), 1);
    // The times have to go before comparing: these records carry none, so each reading takes its
    // own from the clock and the two could differ.
    QCOMPARE(withoutClock(listed[0].toJson()), withoutClock(p.toJson()));

    const QJsonObject written = withoutClock(p.toJson());
    const QJsonObject want = objectOf(expected);
    // The loop goes over the expected members only. On a mismatch the message gives the key and
    // the value that was written, which a bare comparison would not show.
    for (auto it = want.begin(); it != want.end(); ++it)
        QVERIFY2(written.value(it.key()) == it.value(),
                 qPrintable(it.key() + ": " + QJsonDocument(QJsonArray{written.value(it.key())}).toJson(QJsonDocument::Compact)));
    QCOMPARE(p.resolvedBarcode(), barcode);
    QCOMPARE(p.resolvedStockQuantity(), stock);
    QCOMPARE(p.resolvedMinStockAlert(), minStock);
    QCOMPARE(p.resolvedImageUrl(), image);
    // Low stock needs an alert above zero and a stock at or below it. The default-variant row has
    // 4 against 6 and counts as low unless the mode is "ignore"; a row with no alert never does.
    QCOMPARE(p.isLowStock(), p.inventoryMode != QStringLiteral("ignore") && minStock > 0 && stock <= minStock);
    // The maps as the screens read them.
    const QJsonArray addons = objectOf(json).value(QStringLiteral("productAddons")).toArray();
    // The sizes are compared first because the loop below indexes the record's list by the
    // fixture's positions.
    QCOMPARE(p.productAddons.size(), addons.size());
    for (qsizetype i = 0; i < addons.size(); ++i) {
        QCOMPARE(p.productAddons[i].map.value(QStringLiteral("name")), addons[i].toObject().value(QStringLiteral("name")));
        QCOMPARE(p.productAddons[i].map.value(QStringLiteral("price")), addons[i].toObject().value(QStringLiteral("price")));
    }
}

// A real server's catalogue, large enough to be read in runs on several threads: each
// product written back by toJson gives every member the app sends on an edit as the server
// sent it, and the list read whole gives the same records.
void ProductRecordTest::theServersCatalogueWritesBackAsSent() {
    RealPosServer real;
    std::string why;
    // The server writes the cause of a failed start into why, which becomes the failure message.
    QVERIFY2(real.start(kCatalog, kRoleDefaults, {{"cashier-1", "Ana", "cashier", kPin}}, {}, &why), why.c_str());
    constexpr int kProducts = 1200;
    // Counts i from 0 to 1199: the last step runs from 1198, the last value below the limit. The
    // WITH clause lasts for one statement, so the text is put in front of each INSERT that needs
    // it.
    const std::string range = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                              std::to_string(kProducts - 1) + ")";
    // Parents go in before the rows that name them. The remainders of i mix the cases: product 5
    // has no category or tax group, an image, '{}' as metadata, and two variants, v5 and w5,
    // neither marked default. The descriptions are random, so nothing may be compared with fixed
    // text, only with what the server sent.
    QVERIFY(real.exec(
        "INSERT INTO categories (id, license_id, name, created_at, updated_at) VALUES"
        " ('c0', 42, 'Drinks', '2025-12-01 09:00:00+00:00', '2025-12-01 09:00:00+00:00'),"
        " ('c1', 42, 'Bakery', '2025-12-01 09:00:00+00:00', '2025-12-01 09:00:00+00:00');"
        "INSERT INTO tax_groups (id, branch_id, name) VALUES ('tg1', '42', 'Standard');" +
        range +
        " INSERT INTO products (id, license_id, category_id, tax_group_id, name, description, base_price, image_url,"
        " inventory_mode, is_favorite, is_veg, usage_count, metadata, created_at, updated_at)"
        " SELECT 'p' || i, 42, CASE WHEN i % 3 = 2 THEN NULL ELSE 'c' || (i % 2) END, CASE i % 2 WHEN 0 THEN 'tg1' END,"
        " 'Produkt ' || i || ' – Çay 茶', 'A description long enough to make the list large: ' || hex(randomblob(300)),"
        " 100 + i, CASE WHEN i % 4 THEN 'http://127.0.0.1:9/' || i || '.png' END,"
        " CASE i % 3 WHEN 0 THEN 'track' WHEN 1 THEN 'ignore' ELSE 'inherit' END, i % 2, (i + 1) % 2, i % 7,"
        " CASE i % 4 WHEN 0 THEN json_object('barcode', printf('2%011d', i), 'note', 'ü', 'tags', json_array(1, 'a'))"
        " WHEN 1 THEN '{}' WHEN 2 THEN 'not json' ELSE json_object('stock', 3) END,"
        " printf('2026-01-01 10:%02d:%02d.%06d+00:00', i / 60 % 60, i % 60, i * 7919 % 1000000),"
        " printf('2026-02-01 11:%02d:%02d+04:00', i / 60 % 60, i % 60) FROM n;" +
        range +
        " INSERT INTO product_variants (id, license_id, product_id, name, sku, barcode, selling_price, cost_price,"
        " wholesale_price, discount_price, is_active, is_default, unit, created_at, updated_at)"
        " SELECT 'v' || i, 42, 'p' || i, 'Default', CASE WHEN i % 2 THEN 'SKU-' || i END,"
        " CASE WHEN i % 3 THEN printf('4%011d', i) END, 500 + i, 250, 400, CASE WHEN i % 5 = 0 THEN 450 END,"
        " 1, i % 6 <> 5, CASE i % 3 WHEN 0 THEN 'pcs' WHEN 1 THEN 'kg' ELSE 'box' END,"
        " '2026-01-01 10:00:00+00:00', '2026-01-01 10:00:00.25+00:00' FROM n;" +
        range +
        " INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default, unit,"
        " created_at, updated_at)"
        " SELECT 'w' || i, 42, 'p' || i, 'Groß', 900, 300, 0, 'cup', '2026-01-01 10:00:00+00:00',"
        " '2026-01-01 10:00:00+00:00' FROM n WHERE i % 4 = 1;" +
        range +
        " INSERT INTO inventories (id, license_id, variant_id, stock, min_stock_alert, created_at, updated_at)"
        " SELECT 'inv' || i, 42, 'v' || i, i % 40 - 3, i % 9, '2026-01-01 10:00:00+00:00', '2026-01-01 10:00:00+00:00'"
        " FROM n WHERE i % 7 <> 6;" +
        range +
        " INSERT INTO product_addons (id, license_id, product_id, name, description, price, is_active, display_order,"
        " created_at, updated_at)"
        " SELECT 'a' || i, 42, 'p' || i, 'Extra ' || i, CASE WHEN i % 2 THEN 'with ü' END, 50 + i, 1, i % 3,"
        " '2026-01-01 10:00:00+00:00', '2026-01-01 10:00:00+00:00' FROM n WHERE i % 3 = 0;"));

    // Declared before the box so that it is destroyed after it; the folder goes only once the box
    // on it is gone. The clients below come later still and so go first.
    QTemporaryDir dir;
    auto main = Box::open(dir.path(), QStringLiteral("bMain"));
    std::unique_ptr<HiveTokenStore> tokens;
    std::unique_ptr<AuthRepository> auth;
    std::unique_ptr<POSServerService> server;
    // The three pointers go in empty and are used straight after, so this call has to fill them.
    test::wireSessionClients(*main, real.origin(), ServerClientSettings{real.origin()}, tokens, auth, server);
    awaitTask(auth->login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
    const std::optional<QByteArray> body = awaitTask(server->getBody(QStringLiteral("products")));
    QVERIFY(body);
    // 2 MiB over 1200 products is about 1,750 bytes each, of which the description's 600 hex
    // digits are a good part. A seed made smaller fails here instead of quietly testing a short
    // body.
    QVERIFY2(body->size() > 2 * 1024 * 1024, qPrintable(QString::number(body->size())));  // read in runs

    const QList<POSProduct> read = parseProductListBody(*body, 42);
    const QJsonArray sent = QJsonDocument::fromJson(*body).object().value(QStringLiteral("data")).toArray();
    // Agreement with the sent array shows that the reader dropped nothing; agreement with
    // kProducts below shows that the server sent the whole catalogue.
    QCOMPARE(read.size(), sent.size());
    QCOMPARE(read.size(), qsizetype(kProducts));
    // Turning times into milliseconds since the epoch lets texts with different offsets or digits
    // compare equal when they mean the same moment. Text that is no time gives -1.
    const auto instant = [](const QJsonValue& text) {
        QDateTime t = QDateTime::fromString(text.toString(), Qt::ISODateWithMs);
        return t.isValid() ? t.toMSecsSinceEpoch() : qint64(-1);
    };
    // The record keeps milliseconds; the server may send more digits.
    const auto sameInstant = [&](const QJsonValue& written, const QJsonValue& given) {
        // Product 1 is created at .007919 seconds, which may be kept as 7 or 8 milliseconds;
        // either is within 1. The checks against zero stop two unreadable times, both -1, from
        // passing as equal.
        return std::abs(instant(written) - instant(given)) <= 1 && instant(given) >= 0 && instant(written) >= 0;
    };
    // Counted so that the comparisons below cannot pass on nothing: without add-ons in the
    // catalogue, for instance, every add-on check would compare two empty arrays.
    int withAddons = 0, withTwoVariants = 0, withoutInventory = 0;
    for (qsizetype i = 0; i < read.size(); ++i) {
        // Records are matched by position, so the reader has to keep the server's order even when
        // it reads the list in runs.
        const QJsonObject out = read[i].toJson();
        const QJsonObject in = sent[i].toObject();
        const QString at = in.value(QStringLiteral("id")).toString() + QStringLiteral(" ");
        for (const char* key : {"id", "licenseId", "categoryId", "name", "imageUrl", "inventoryMode", "isActive",
                                "isFavorite", "usageCount", "isVeg", "taxGroupId"}) {
            // The app writes null for a member the server left out. An undefined value does not
            // equal null, so it is turned into null before comparing.
            const QJsonValue given = in.value(QLatin1String(key)).isUndefined() ? QJsonValue(QJsonValue::Null)
                                                                                 : in.value(QLatin1String(key));
            QVERIFY2(out.value(QLatin1String(key)) == given, qPrintable(at + key));
        }
        QVERIFY2(sameInstant(out.value(QStringLiteral("createdAt")), in.value(QStringLiteral("createdAt"))), qPrintable(at));
        QVERIFY2(sameInstant(out.value(QStringLiteral("updatedAt")), in.value(QStringLiteral("updatedAt"))), qPrintable(at));

        // The metadata: the server's map, completed from the default variant.
        QJsonObject metadata;
        const QJsonValue given = in.value(QStringLiteral("metadata"));
        // The map is expected as JSON text. The 'not json' of products such as 2 leaves it empty,
        // as does text that holds no object.
        if (given.isString()) {
            const QJsonDocument d = QJsonDocument::fromJson(given.toString().toUtf8());
            if (d.isObject()) metadata = d.object();
        }
        const QJsonArray variantsIn = in.value(QStringLiteral("productVariants")).toArray();
        QJsonObject chosen;
        for (const QJsonValue& v : variantsIn) {
            if (v.toObject().value(QStringLiteral("isDefault")).toBool()) {
                chosen = v.toObject();
                break;
            }
        }
        // No variant is marked default when i % 6 is 5, as in product 11, and then the first one
        // sent is used.
        if (chosen.isEmpty() && !variantsIn.isEmpty()) chosen = variantsIn.first().toObject();
        // The product's own barcode comes first. Product 4 has one and keeps it, product 1 has
        // '{}' and takes 400000000001 from its variant, and product 3 has neither and gets no
        // barcode member.
        if (metadata.value(QStringLiteral("barcode")).toString().trimmed().isEmpty() &&
            !chosen.value(QStringLiteral("barcode")).toString().isEmpty())
            metadata.insert(QStringLiteral("barcode"), chosen.value(QStringLiteral("barcode")));
        // Unlike the barcode, the inventory overrides what the metadata says: product 3 goes from
        // stock 3 to 0. Product 27 has no inventory row and keeps its 3.
        if (chosen.value(QStringLiteral("inventory")).isObject()) {
            const QJsonObject inv = chosen.value(QStringLiteral("inventory")).toObject();
            metadata.insert(QStringLiteral("stock"), inv.value(QStringLiteral("stock")));
            metadata.insert(QStringLiteral("minStockAlert"), inv.value(QStringLiteral("minStockAlert")));
        }
        QVERIFY2(out.value(QStringLiteral("metadata")).toObject() == metadata, qPrintable(at + "metadata"));

        const QJsonArray variantsOut = out.value(QStringLiteral("productVariants")).toArray();
        // A different size ends the test here, before the loop indexes variantsOut by the
        // positions of variantsIn.
        QCOMPARE(variantsOut.size(), variantsIn.size());
        withTwoVariants += variantsIn.size() > 1 ? 1 : 0;
        for (qsizetype v = 0; v < variantsIn.size(); ++v) {
            const QJsonObject vo = variantsOut[v].toObject();
            const QJsonObject vi = variantsIn[v].toObject();
            // The inventory is compared whole, its own times included as text, while the variant's
            // times are left out of this list and compared as instants below.
            for (const char* key : {"id", "licenseId", "productId", "name", "barcode", "sellingPrice", "costPrice",
                                    "wholesalePrice", "discountPrice", "isActive", "isDefault", "unit", "inventory"}) {
                const QJsonValue want = vi.value(QLatin1String(key)).isUndefined() ? QJsonValue(QJsonValue::Null)
                                                                                    : vi.value(QLatin1String(key));
                QVERIFY2(vo.value(QLatin1String(key)) == want, qPrintable(at + "variant " + key));
            }
            // This counts variants, not products, so the second variants, which get no inventory
            // row in the seed, count as well.
            withoutInventory += vi.value(QStringLiteral("inventory")).isObject() ? 0 : 1;
            QVERIFY2(sameInstant(vo.value(QStringLiteral("createdAt")), vi.value(QStringLiteral("createdAt"))), qPrintable(at));
            QVERIFY2(sameInstant(vo.value(QStringLiteral("updatedAt")), vi.value(QStringLiteral("updatedAt"))), qPrintable(at));
        }
        const QJsonArray addonsIn = in.value(QStringLiteral("productAddons")).isArray()
                                        ? in.value(QStringLiteral("productAddons")).toArray()
                                        : QJsonArray{};
        QVERIFY2(out.value(QStringLiteral("productAddons")).toArray() == addonsIn, qPrintable(at + "add-ons"));
        withAddons += addonsIn.isEmpty() ? 0 : 1;
    }
    // The catalogue holds each kind.
    QVERIFY(withAddons > 0 && withTwoVariants > 0 && withoutInventory > 0);

    // The list read entry by entry, as the client does when the parse fails: the same records.
    for (qsizetype i = 0; i < read.size(); ++i)
        QVERIFY(read[i].toJson() == POSProduct::fromJson(sent[i].toObject(), 42).toJson());
}

// The .moc include that follows is needed because the Q_OBJECT class is declared in this source
// and not in a header.
QTEST_MAIN(ProductRecordTest)
#include "product_record_test.moc"
