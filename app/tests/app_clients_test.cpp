// The app's data clients and caches: record readers (a store's product list read in runs), the
// event parser, the cache rules, the clients against the real local server, and a scripted
// loopback server for replies the real server does not give.
#include <QCoroTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "await_task.h"
#include "core/storage/app_cache_service.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/formats/json_list_runs.h"
#include "core/formats/json_reader.h"
#include "core/formats/json_value.h"
#include "core/records/online_order_model.h"
#include "core/records/product_model.h"
#include "core/records/purchase_model.h"
#include "core/records/report_records.h"
#include "services/customer_orders_api.h"
#include "services/pos_customers.h"
#include "services/pos_online_orders.h"
#include "services/pos_orders.h"
#include "services/pos_products.h"
#include "services/pos_purchases.h"
#include "services/pos_reports.h"
#include "services/pos_shifts.h"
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

// The text must be valid JSON, because the decoded value is dereferenced without a test; it serves
// the fixtures written in this source.
QJsonObject parse(const char* text) { return decodeJsonValue(QByteArray(text))->toObject(); }

// Wraps a list as a task that completes without waiting, for cache sources that answer at once.
// The list is taken by value so that the coroutine owns it.
template <typename T>
QCoro::Task<QList<T>> ready(QList<T> list) {
    co_return list;
}

// The cache holding a (empty) most-ordered list, so that a write's drop of it shows.
void warmMostOrdered(AppCacheService& cache) {
    // Even an empty list counts as held: the tests below check hasMostOrdered() right after this
    // call, and only then can a later false prove that a write dropped it.
    AppCacheService::Sources sources;
    sources.mostOrdered = [] { return ready(QList<MostOrderedItemSummary>{}); };
    cache.setSources(sources);
    awaitTask(cache.getMostOrderedItems());
}

// The permission catalogue the real server is started with. Each key granted to the cashier in
// kRoleDefaults has its entry here, so a permission added there needs one here too.
constexpr const char* kCatalog = R"([
  {"permissionKey":"orders.read","module":"orders","label":"Read orders","description":""},
  {"permissionKey":"orders.write","module":"orders","label":"Write orders","description":""},
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""},
  {"permissionKey":"customers.read","module":"customers","label":"Read customers","description":""},
  {"permissionKey":"customers.write","module":"customers","label":"Write customers","description":""},
  {"permissionKey":"shifts.read","module":"shifts","label":"Read shifts","description":""},
  {"permissionKey":"shifts.open.self","module":"shifts","label":"Open own shift","description":""}
])";
constexpr const char* kRoleDefaults = R"({"cashier":{"orders.read":"allow","orders.write":"allow","products.read":"allow",
  "customers.read":"allow","customers.write":"allow","shifts.read":"allow","shifts.open.self":"allow"}})";
// Used both to create the cashier when the server starts and to log in, so the two always agree.
constexpr const char* kPin = "314159";

// A product list of `count` entries as the server writes it (metadata as text, a default variant
// with its stock), several MB for a few thousand entries; `around` goes before and after the list.
QByteArray productListBody(int count, const QByteArray& before = "\"success\":true,",
                           const QByteArray& after = QByteArray()) {
    // The caller's `before` must end with a comma and `after` must begin with one, since nothing
    // is put between them and the list.
    QByteArray body = "{" + before + "\"data\":[";
    for (int i = 0; i < count; ++i) {
        if (i) body += ',';
        const QString n = QString::number(i);
        // Gives twelve digits whatever the index: product 7 has the barcode "200000000007".
        const QJsonObject metadata{{QStringLiteral("barcode"), QStringLiteral("2") + n.rightJustified(11, u'0')}};
        const QJsonObject variant{{QStringLiteral("id"), QStringLiteral("v-") + n},
                                  {QStringLiteral("name"), QStringLiteral("Default")},
                                  {QStringLiteral("sellingPrice"), 500 + i % 900},
                                  {QStringLiteral("isDefault"), true},
                                  {QStringLiteral("inventory"), QJsonObject{{QStringLiteral("stock"), i % 40},
                                                                            {QStringLiteral("minStockAlert"), 5}}},
                                  {QStringLiteral("createdAt"), QStringLiteral("2026-01-01T10:00:00.000Z")}};
        // QJsonObject writes its members sorted by key, so each product begins with "createdAt"
        // and ends with the "productVariants" array. The tests below find the border between two
        // products by the text this produces. The quotes, brackets, braces and comma in the name
        // would mislead a cutter that counted them inside strings.
        const QJsonObject product{
            {QStringLiteral("id"), QStringLiteral("p-") + n},
            {QStringLiteral("name"), QStringLiteral("Product %1 \"big\", [tea] {x}").arg(n)},
            {QStringLiteral("licenseId"), 42},
            {QStringLiteral("metadata"), QString::fromUtf8(QJsonDocument(metadata).toJson(QJsonDocument::Compact))},
            {QStringLiteral("createdAt"), QStringLiteral("2026-01-0%1 10:00:00").arg(1 + i % 9)},
            {QStringLiteral("productVariants"), QJsonArray{variant}},
            {QStringLiteral("productAddons"), QJsonArray{}}};
        body += QJsonDocument(product).toJson(QJsonDocument::Compact);
    }
    return body + "]" + after + "}";
}

// The records of a list body read whole, entry by entry.
QList<POSProduct> readWhole(const QByteArray& body) {
    // The yardstick for the reading in runs: one parse of the whole body, with entries that are
    // not objects passed over.
    QList<POSProduct> out;
    for (const QJsonValue& e : QJsonDocument::fromJson(body).object().value(QStringLiteral("data")).toArray())
        if (e.isObject()) out << POSProduct::fromJson(e.toObject(), 42);
    return out;
}

// What a product card and the grid read of each record.
QStringList summaries(const QList<POSProduct>& list) {
    QStringList out;
    // Missing values get marks of their own, "-" for an id and -1 for a price, so that a lost
    // field does not compare equal to an empty or zero one.
    for (const POSProduct& p : list)
        out << QStringList{p.id.value_or("-"), p.name,
                           QString::number(p.defaultVariant() ? p.defaultVariant()->sellingPrice.value_or(-1) : -1),
                           QString::number(p.resolvedStockQuantity()),
                           p.resolvedBarcode(), p.createdAt.toString(Qt::ISODateWithMs)}
                   .join('|');
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in "_data" is not a test
// itself: it fills the table for the slot of the same name, which then runs once per row and reads
// its columns with QFETCH. The names of such a pair must change together.
class AppClientsTest : public QObject {
    Q_OBJECT

  private slots:
    // Follows one product through the sources of its stock figures: first the variant's inventory,
    // then a metadata entry that takes precedence, then the mode that switches the low-stock mark
    // off.
    void inventoryMetadataRule() {
        const char* text = R"({"id":"p1","name":"Tea","metadata":"{}","productVariants":[{"name":"Default","isDefault":true,
            "barcode":"  123  ","inventory":{"stock":7,"minStockAlert":2}}]})";
        POSProduct p = POSProduct::fromJson(parse(text), 42);
        QCOMPARE(p.resolvedBarcode(), QStringLiteral("123"));
        QCOMPARE(p.resolvedStockQuantity(), 7);
        QCOMPARE(p.resolvedMinStockAlert(), 2);
        QVERIFY(!p.isLowStock());
        // The variant says 7 with an alert at 2, which is not low. The metadata's 2 now counts
        // instead, and a stock equal to the alert level is already low.
        p.metadata.insert(QStringLiteral("stock"), 2);
        QVERIFY(p.isLowStock());
        p.inventoryMode = QStringLiteral("ignore");
        QVERIFY(!p.isLowStock());
        // A type error names the field.
        try {
            POSProduct::fromJson(parse(R"({"id":5})"), 42);
            QFAIL("read");
        } catch (const JsonReadError& e) {
            QCOMPARE(e.field(), QStringLiteral("id"));
        }
    }

    // A store's catalogue is parsed in runs on several threads: the records are those of the
    // body read whole, whatever surrounds the list and whatever it holds besides products.
    void aLargeListReadsAsWhole_data() {
        QTest::addColumn<QByteArray>("body");
        const QByteArray plain = productListBody(8000);
        QTest::newRow("plain") << plain;
        QTest::newRow("members around the list")
            << productListBody(8000, "\"success\":true,\"meta\":{\"data\":\"x\",\"pages\":[1,2,{\"a\":[3,\"],\"]}]},",
                               ",\"tail\":[\"]\",\",\",{\"data\":[1]}]");
        // The pattern with the brace right after the bracket occurs once, at the start of the
        // list. The four entries put there are no objects and are skipped, so the expected count
        // stays 8000.
        QByteArray mixed = plain;
        mixed.replace("\"data\":[{", "\"data\":[7,\"text, [and] {braces}\",null,[1,2],{");
        QTest::newRow("entries that are not products") << mixed;
        QByteArray spaced = plain;
        // Each of the 7999 borders between products gains four blank characters, about 32,000 in
        // all. The size check below proves that the replacement found its pattern; otherwise this
        // row would only repeat the plain one.
        spaced.replace("]},{\"createdAt\"", "]}\n  ,\t{\"createdAt\"");
        QTest::newRow("blanks between entries") << spaced;
        QVERIFY(spaced.size() > plain.size() + 8000);
    }
    void aLargeListReadsAsWhole() {
        QFETCH(QByteArray, body);
        // Guards the test data: if the generated products became much smaller, the test would no
        // longer be about a large body.
        QVERIFY(body.size() > 2 * 1024 * 1024);
        const QList<POSProduct> read = parseProductListBody(body, 42);
        QCOMPARE(read.size(), 8000);
        // The order counts as well as the content: the summaries are compared position by
        // position, so runs put together in the wrong order would show.
        QCOMPARE(summaries(read), summaries(readWhole(body)));
    }

    // A body that does not parse whole is refused whole, however it is cut.
    void aBrokenLargeListIsRefused_data() {
        QTest::addColumn<QByteArray>("body");
        const QByteArray plain = productListBody(8000);
        // The search starts halfway, so the damage lies deep in the list and not at either end.
        // The found text begins with "]", which makes middle the index of the product's closing
        // brace.
        const qsizetype middle = plain.indexOf("]},{\"createdAt\"", plain.size() / 2) + 1;  // a product's end
        // Put behind the closing brace, the comma leaves two in a row between products.
        QTest::newRow("a stray comma") << QByteArray(plain).insert(middle + 1, ",");
        // Takes away the closing brace, so that this product runs into the next.
        QTest::newRow("an entry cut short") << QByteArray(plain).remove(middle, 1);
        QTest::newRow("text after the object") << plain + " x";
        // The last two characters are the list's bracket and the object's brace; only the brace is
        // put back.
        QTest::newRow("the list not closed") << plain.chopped(2) + "}";
        // The added quote opens a string that swallows the closing bracket and brace.
        QTest::newRow("a text not closed") << plain.chopped(2) + "\"]}";
        QTest::newRow("the list not in an object") << plain.mid(plain.indexOf('['), plain.lastIndexOf(']') - plain.indexOf('[') + 1);
        // The padding lifts this body over the size check below, since its "data" is an empty
        // object and holds no entries to do so.
        QTest::newRow("no list under data") << QByteArray("{\"pad\":\"" + QByteArray(3 * 1024 * 1024, 'x') + "\",\"data\":{}}");
        // A run that does not parse refuses the body even after an entry of the wrong type.
        QTest::newRow("a wrong type, then a break") << QByteArray(plain).replace("\"id\":\"p-0\"", "\"id\":0").chopped(2) + "}";
    }
    void aBrokenLargeListIsRefused() {
        QFETCH(QByteArray, body);
        QVERIFY(body.size() > 2 * 1024 * 1024);
        try {
            parseProductListBody(body, 42);
            QFAIL("read");
        } catch (const std::runtime_error& e) {
            // Each row must end in this one message, whichever part of the body failed to parse.
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("Product list missing from response"));
        }
        // Entries without an account number need the branch's, off the UI thread too.
        try {
            // This body is sound and reads well with 42 in the test above, so the missing account
            // number alone causes the refusal, with a message of its own.
            parseProductListBody(productListBody(8000), std::nullopt);
            QFAIL("read");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("The account number is not available off the UI thread"));
        }
    }

    // Where a list is cut: the runs put together are the list's text; shapes it does not read
    // give none.
    void listCuts_data() {
        // The count column is the number of runs asked for, which is an upper limit: a short list
        // may give fewer.
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("count");
        QTest::addColumn<QByteArray>("inner");  // the list's text; "none" for no cut
        QTest::addColumn<QByteArray>("envelope");
        QTest::newRow("three entries in two") << QByteArray("{\"data\":[1,2,3]}") << 2 << QByteArray("1,2,3")
                                              << QByteArray("{\"data\":[]}");
        QTest::newRow("an empty list") << QByteArray("{\"data\":[ ]}") << 4 << QByteArray() << QByteArray("{\"data\":[]}");
        // Brackets and commas inside strings or nested lists must not end the list or become cut
        // points, and a second list behind "data" stays in the envelope untouched. Blanks around
        // the entries are kept in the runs.
        QTest::newRow("nested and quoted brackets")
            << QByteArray(" {\"a\":\"[,]\",\"data\":[ {\"b\":[1,2]} , \"x,]\" ,3 ],\"c\":[4,5]}") << 3
            << QByteArray(" {\"b\":[1,2]} , \"x,]\" ,3 ") << QByteArray(" {\"a\":\"[,]\",\"data\":[],\"c\":[4,5]}");
        QTest::newRow("more runs than entries") << QByteArray("{\"data\":[1,2]}") << 8 << QByteArray("1,2")
                                                << QByteArray("{\"data\":[]}");
        const QByteArray none("none");
        QTest::newRow("a list at the top") << QByteArray("[1,2]") << 2 << none << QByteArray();
        QTest::newRow("data a text") << QByteArray("{\"data\":\"[1]\"}") << 2 << none << QByteArray();
        QTest::newRow("data twice") << QByteArray("{\"data\":[1],\"data\":[2]}") << 2 << none << QByteArray();
        // The escape stands for "a", so a JSON parser would read this key as "data". The cutter
        // refuses the spelling instead of searching on, just as it refuses a repeated key.
        QTest::newRow("data spelt with an escape") << QByteArray("{\"d\\u0061ta\":[1]}") << 2 << none << QByteArray();
        QTest::newRow("no data") << QByteArray("{\"other\":[1]}") << 2 << none << QByteArray();
        QTest::newRow("the list not closed") << QByteArray("{\"data\":[1,2") << 2 << none << QByteArray();
    }
    void listCuts() {
        QFETCH(QByteArray, body);
        QFETCH(int, count);
        QFETCH(QByteArray, inner);
        QFETCH(QByteArray, envelope);
        const std::optional<JsonListRuns> cut = cutJsonList(body, "data", count);
        // An expected empty list also has empty inner text, hence the word "none" for bodies that
        // must not be cut at all.
        if (inner == "none") {
            QVERIFY(!cut);
            return;
        }
        QVERIFY(cut);
        // The envelope is the body with the list's content taken out, blanks included, so that it
        // can be parsed separately from the entries.
        QCOMPARE(cut->envelope, envelope);
        QVERIFY(cut->runs.size() <= count);
        QByteArrayList runs;
        for (const QByteArrayView run : cut->runs) runs << run.toByteArray();
        // The comma at each cut belongs to neither run, so joining with commas must restore the
        // list's text. A list of blanks alone is expected to give nothing.
        QCOMPARE(runs.join(','), inner.trimmed().isEmpty() ? QByteArray() : inner);
    }

    // Lines go in one at a time and only a blank line completes an event, so the feeds before it
    // must return nothing. The steps share one parser and their order matters.
    void eventParserTable() {
        OnlineOrderEventParser parser;
        QVERIFY(!parser.feed(QStringLiteral("event: order")));
        QVERIFY(!parser.feed(QStringLiteral(R"(data: {"orderId":"o1","status":"pending"})")));
        auto e = parser.feed(QString());
        QVERIFY(e);
        QCOMPARE(e->eventType, QStringLiteral("order"));
        QCOMPARE(*e->orderId, QStringLiteral("o1"));
        QCOMPARE(*e->status, QStringLiteral("pending"));
        // No "event:" line precedes this data, so the type must be back at "message": the "order"
        // of the previous event may not carry over.
        QVERIFY(!parser.feed(QStringLiteral("data: {}")));
        e = parser.feed(QString());
        QCOMPARE(e->eventType, QStringLiteral("message"));
        QVERIFY(!e->orderId && !e->status);
        // Neither half is valid JSON by itself. The data lines have to be collected and joined
        // before they are parsed.
        QVERIFY(!parser.feed(QStringLiteral(R"(data: {"orderId":)")));
        QVERIFY(!parser.feed(QStringLiteral(R"(data: "o2"})")));
        e = parser.feed(QString());
        QCOMPARE(*e->orderId, QStringLiteral("o2"));
        QVERIFY(!parser.feed(QString()));  // an empty line with nothing buffered

        Utf8LineSplitter splitter;
        // A carriage return ends the line at once. The line feed at the start of the next push
        // belongs to the same line end and must not give an empty line of its own.
        QCOMPARE(splitter.push("a\r"), QStringList{QStringLiteral("a")});
        // The two line feeds in a row do give an empty line, while "c" has no end yet and is held
        // back.
        QCOMPARE(splitter.push("\nb\n\nc"), (QStringList{QStringLiteral("b"), QString()}));
    }

    void reportRounding() {
        // A fraction in a count is cut off, so 12.9 reads as 12, and a flag given as text is left
        // unset rather than read as true.
        const auto item = ProductReportItemSnapshot::fromMap(parse(R"({"openingStock":12.9,"lowStock":"true"})"));
        QCOMPARE(*item.openingStock, 12);
        QVERIFY(!item.lowStock);
        // Amounts round half away from zero, in contrast to the count above: 12.5 gives 13 and
        // -12.5 gives -13.
        QCOMPARE(DashboardPoint::fromMap(parse(R"({"netSales":12.5})")).netSales, 13);
        QCOMPARE(DashboardPoint::fromMap(parse(R"({"netSales":-12.5})")).netSales, -13);
        QVERIFY_THROWS_EXCEPTION(JsonReadError, ProductReportItemSnapshot::fromMap(parse(R"({"salesTotal":"5"})")));
        // Three at 250 make 750; 5 percent adds 37.5, and 787.5 rounds to 788.
        QCOMPARE(PurchaseItem::create(QStringLiteral("p"), QStringLiteral("P"), 250, 3, 5).total, 788);
    }

    void mostOrderedCache() {
        QDateTime now = QDateTime::currentDateTime();
        // The cache asks this function for the time, so the test can move the clock forward
        // without waiting. `now` and `size` are captured by reference and change what later calls
        // see.
        AppCacheService cache([&] { return now; });
        int fetches = 0;
        int size = 10;
        AppCacheService::Sources sources;
        sources.mostOrdered = [&]() -> QCoro::Task<QList<MostOrderedItemSummary>> {
            ++fetches;
            QList<MostOrderedItemSummary> l;
            for (int i = 0; i < size; ++i) l << MostOrderedItemSummary{QStringLiteral("p%1").arg(i)};
            co_return l;
        };
        cache.setSources(sources);
        awaitTask(cache.getMostOrderedItems());
        awaitTask(cache.getMostOrderedItems());
        QCOMPARE(fetches, 2);  // 10 entries are never served from memory
        // With 24 entries the next read still fetches, as the third fetch, but its answer is kept
        // and the read after it comes from memory.
        size = 24;
        awaitTask(cache.getMostOrderedItems());
        QCOMPARE(awaitTask(cache.getMostOrderedItems()).size(), 24);
        QCOMPARE(fetches, 3);
        // A list exactly 300 seconds old is no longer served, which makes the fourth fetch.
        now = now.addSecs(300);
        awaitTask(cache.getMostOrderedItems());
        QCOMPARE(fetches, 4);
    }

    // The cache goes while its warm-up waits for the products: when the wait ends, the warm-up
    // stops without touching the cache (the address checker reports any use of it).
    void aWarmUpOutlivedByItsCacheEnds() {
        // Held by pointer so that the test can destroy the cache in the middle of the warm-up, at
        // a moment it chooses.
        auto cache = std::make_unique<AppCacheService>();
        QTimer gate;
        gate.setSingleShot(true);
        int staffCalls = 0;
        AppCacheService::Sources sources;
        sources.categories = [] { return ready(QList<POSCategory>{}); };
        // Holds the warm-up for 30 ms. The timer belongs to the test and outlives the cache, so
        // the wait itself still ends normally.
        sources.products = [&gate](std::optional<QString>) -> QCoro::Task<QList<POSProduct>> {
            gate.start(30);
            co_await gate;
            co_return QList<POSProduct>{};
        };
        sources.staff = [&staffCalls] {
            ++staffCalls;
            return ready(QList<AppUser>{});
        };
        cache->setSources(sources);
        // A QCoro task runs at once up to its first real wait. The categories answer immediately,
        // so on return the warm-up stands at the products' gate, as the next check confirms.
        QCoro::Task<void> warm = cache->warmUp();
        QVERIFY(gate.isActive());
        cache.reset();
        // The check is repeated while events are processed, without which the timer could not
        // fire. The timeout turns a warm-up that never ends into a failure instead of a hang.
        QTRY_VERIFY_WITH_TIMEOUT(warm.isReady(), 2000);
        // The staff would be read after the products, so a count of zero shows that the warm-up
        // went no further once its cache was gone.
        QCOMPARE(staffCalls, 0);
    }

    // A read under way when a write empties its slot (the sign-in's warm-up racing the first
    // product or category saved): its answer may predate the write, so it is handed to its caller
    // but not kept, and the next read asks again.
    void aReadOverlappingAnEmptyingIsNotKept_data() {
        // The slot names what is read, and viaCategories picks the category call for the emptying.
        // "products-clear" reads the products like "products" does but is emptied by clearAll().
        QTest::addColumn<QString>("slot");
        QTest::addColumn<bool>("viaCategories");
        QTest::newRow("products, a product saved") << QStringLiteral("products") << false;
        QTest::newRow("products, a category saved") << QStringLiteral("products") << true;
        QTest::newRow("categories") << QStringLiteral("categories") << true;
        QTest::newRow("customers") << QStringLiteral("customers") << false;
        QTest::newRow("products, signed out") << QStringLiteral("products-clear") << false;
    }
    void aReadOverlappingAnEmptyingIsNotKept() {
        QFETCH(QString, slot);
        QFETCH(bool, viaCategories);
        AppCacheService cache;
        QTimer gate;
        gate.setSingleShot(true);
        int loads = 0;
        // The first load waits at the gate, the later ones answer at once.
        const auto gated = [&gate, &loads]<typename T>(T) -> QCoro::Task<QList<T>> {
            // The unnamed parameter only tells the template which record type to return. The count
            // goes up before the wait, so it is already 1 while the first load is held, and a
            // second load would pass straight through.
            if (loads++ == 0) {
                gate.start(30);
                co_await gate;
            }
            co_return QList<T>{};
        };
        AppCacheService::Sources sources;
        sources.products = [gated](std::optional<QString>) { return gated(POSProduct{}); };
        sources.categories = [gated] { return gated(POSCategory{}); };
        sources.customers = [gated] { return gated(POSCustomer{}); };
        cache.setSources(sources);
        // Reads the slot of the current row. The coroutine uses the lambda's captures after its
        // wait, so the lambda is kept in a named variable that outlives the tasks it starts.
        const auto read = [&]() -> QCoro::Task<void> {
            if (slot == QLatin1String("categories")) co_await cache.getCategories();
            else if (slot == QLatin1String("customers")) co_await cache.getCustomers();
            else co_await cache.getProducts();
        };
        QCoro::Task<void> first = read();
        // Proves that the load is under way. Without this the emptying below could come before the
        // read, and the test would pass without any overlap.
        QVERIFY(gate.isActive());
        if (slot == QLatin1String("products-clear")) cache.clearAll();
        else if (slot == QLatin1String("customers")) cache.invalidateCustomers();
        else if (viaCategories) cache.invalidateCategories();
        else cache.invalidateProducts();
        QTRY_VERIFY_WITH_TIMEOUT(first.isReady(), 2000);
        // The overlapped read must finish with the answer it already had; emptying the slot may
        // not make it load a second time by itself.
        QCOMPARE(loads, 1);
        awaitTask(read());
        QCOMPARE(loads, 2);  // nothing was kept: the server is asked again
        awaitTask(read());
        QCOMPARE(loads, 2);  // and that answer is kept
    }

    void mostOrderedProducts() {
        AppCacheService cache;
        AppCacheService::Sources sources;
        sources.mostOrdered = [] {
            QList<MostOrderedItemSummary> l;
            // The ranking runs against the catalogue's order on purpose and names one product the
            // catalogue does not have.
            for (const char* id : {"p3", "missing", "p1", "p7", "p2"}) l << MostOrderedItemSummary{QString::fromLatin1(id)};
            return ready(l);
        };
        sources.products = [](std::optional<QString>) {
            QList<POSProduct> l;
            const QDateTime base = QDateTime::currentDateTime();
            for (int i = 0; i < 40; ++i) {
                POSProduct p;
                p.id = QStringLiteral("p%1").arg(i);
                // Creation times rise with the index, so p39 is the newest and the order of the
                // rest is known.
                p.createdAt = base.addSecs(i);
                l << p;
            }
            return ready(l);
        };
        cache.setSources(sources);
        const auto out = awaitTask(cache.getMostOrderedProducts());
        // Four ranked products are found, and the twenty newest of the others fill the list up to
        // 24.
        QCOMPARE(out.size(), 24);
        QCOMPARE(*out[0].id, QStringLiteral("p3"));
        // The unknown id leaves no gap: p2 is the fifth id in the ranking but the fourth product.
        QCOMPARE(*out[3].id, QStringLiteral("p2"));
        QCOMPARE(*out[4].id, QStringLiteral("p39"));  // then the newest others
    }

    // The most-ordered list as a plain stable sort of the whole catalogue makes it, next to the
    // one that only sorts the front: the same products in the same order, ties, repeated ids and
    // products without ids included.
    void mostOrderedOfMatchesAFullSort_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("ids");  // "plain" p<i>, "repeated" (most share five ids), "gaps" (every 4th none)
        QTest::addColumn<int>("times");    // distinct creation times; product i has time (7 i) mod times
        QTest::addColumn<QStringList>("ranked");
        QStringList newest;
        for (int i = 0; i < 300; ++i) {
            // With three distinct times, 7 i mod 3 equals i mod 3, so the newest hundred are p2,
            // p5, p8 and so on. Ranking some of these makes the two parts of the result compete
            // for the same products.
            if ((i * 7) % 3 == 2) newest << QStringLiteral("p%1").arg(i);
        }
        const QString plain = QStringLiteral("plain");
        QTest::newRow("ties keep the catalogue's order") << 300 << plain << 3 << QStringList{};
        QTest::newRow("ranked among the newest")
            << 300 << plain << 3 << (newest.mid(0, 20) + QStringList{QStringLiteral("missing"), newest.at(3)});
        QTest::newRow("more ranked than the count") << 300 << plain << 3 << newest.mid(0, 30);
        // Many of the newest share a few ids: the first stretch of the order runs short.
        QTest::newRow("repeated ids among the newest") << 400 << QStringLiteral("repeated") << 2 << QStringList{QStringLiteral("p1")};
        QTest::newRow("products without ids") << 200 << QStringLiteral("gaps") << 5 << QStringList{QStringLiteral("p1"), QStringLiteral("p2")};
        QTest::newRow("fewer products than the count") << 10 << plain << 4 << QStringList{QStringLiteral("p9")};
        QTest::newRow("no products") << 0 << plain << 1 << QStringList{QStringLiteral("p1")};
    }
    void mostOrderedOfMatchesAFullSort() {
        QFETCH(int, count);
        QFETCH(QString, ids);
        QFETCH(int, times);
        QFETCH(QStringList, ranked);
        const QDateTime base(QDate(2026, 1, 1), QTime(10, 0));
        QList<POSProduct> products;
        for (int i = 0; i < count; ++i) {
            POSProduct p;
            if (ids == QLatin1String("repeated")) {
                // Of 400 products, those with indexes 200 to 299 keep their own ids, and the other
                // 300 share p0 to p4. A result without repeats therefore has to look far past the
                // front of the order.
                p.id = QStringLiteral("p%1").arg(i % 300 < 200 ? i % 5 : i);
            } else if (ids != QLatin1String("gaps") || i % 4) {
                p.id = QStringLiteral("p%1").arg(i);
            }
            // The index makes each name unique, so comparing names shows which product was chosen
            // even where several share an id.
            p.name = QStringLiteral("n%1").arg(i);
            p.createdAt = base.addDays((i * 7) % times);
            products << p;
        }
        QList<MostOrderedItemSummary> summaries;
        for (const QString& id : ranked) summaries << MostOrderedItemSummary{id};
        // The limit comes from the cache's own constant, so this comparison keeps working if that
        // number is changed.
        const int wanted = AppCacheService::kMostOrderedCount;
        // The whole catalogue sorted, newest first, then read from the front.
        QHash<QString, const POSProduct*> byId;
        // A later product replaces an earlier one with the same id, so a ranked id stands for its
        // last product: in the "repeated" row, p1 means the product named n396.
        for (const auto& p : products) {
            if (p.id) byId.insert(*p.id, &p);
        }
        QStringList expected;
        QSet<QString> taken;
        for (const auto& s : summaries) {
            const auto it = byId.constFind(s.productId);
            // Ids the catalogue lacks are passed over, and a repeated id counts once, at its first
            // place in the ranking.
            if (it == byId.constEnd() || taken.contains(s.productId)) continue;
            expected << (*it)->name;
            taken.insert(s.productId);
        }
        QList<const POSProduct*> newest;
        for (const auto& p : products) newest << &p;
        // The stable sort keeps products of equal time in catalogue order. An ordinary sort could
        // arrange them differently and make the expected list arbitrary.
        std::stable_sort(newest.begin(), newest.end(), [](const POSProduct* a, const POSProduct* b) { return a->createdAt > b->createdAt; });
        for (const POSProduct* p : newest) {
            if (expected.size() >= wanted) break;
            // A product without an id cannot be matched with a ranked one, so it is taken whenever
            // its turn comes and never counts as a repeat.
            if (p->id && taken.contains(*p->id)) continue;
            expected << p->name;
            if (p->id) taken.insert(*p->id);
        }
        // The ranked part was filled without a limit, so a ranking longer than the count is cut
        // here.
        expected = expected.mid(0, wanted);

        QStringList got;
        for (const POSProduct& p : mostOrderedOf(summaries, products, wanted)) got << p.name;
        QCOMPARE(got, expected);
    }

    void clientsOnTheRealServer() {
        RealPosServer real;
        std::string why;
        // On failure the server puts its reason into `why`, which then appears in the test's
        // message.
        QVERIFY2(real.start(kCatalog, kRoleDefaults, {{"cashier-1", "Ana", "cashier", kPin}}, {}, &why), why.c_str());
        // The product and its variant are written straight into the server's database, so reading
        // them back does not depend on a client call that creates products.
        QVERIFY(real.exec("INSERT INTO products (id, license_id, name, base_price) VALUES ('p-tea', 42, 'Tea', 300);"
                          "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default)"
                          " VALUES ('v-tea', 42, 'p-tea', 'Default', 300, 100, 1);"));
        // Declared before the box, so the box is destroyed first and the directory is removed only
        // after it.
        QTemporaryDir dir;
        auto main = Box::open(dir.path(), QStringLiteral("bMain"));
        HiveTokenStore store(main.get());
        AuthSettings settings;
        settings.origin = real.origin();
        AuthRepository auth(store, *main, settings);
        POSServerService server(ServerClientSettings{real.origin()});
        // Connects the session with the server client. It is set before the login, so the calls
        // that follow can be made for the cashier who signed in.
        server.setAuthHooks(auth.serverHooks());
        awaitTask(auth.login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        AppCacheService cache;

        PosProducts products(server, &cache, 42);
        const auto all = awaitTask(products.getAllProducts());
        // The database was seeded with a single product, so one entry shows that the client reads
        // exactly what the server holds.
        QCOMPARE(all.size(), 1);
        QCOMPARE(*all[0].id, QStringLiteral("p-tea"));

        PosShifts shifts(server);
        // The order below needs an open shift: the same body with an unknown shift id is refused
        // further down.
        const ShiftModel shift = awaitTask(shifts.openShift(QStringLiteral("cashier-1"), QStringLiteral("dev-1"), 0, {}));
        // The price is sent as 0, yet the order comes back with a total of 600: the server charges
        // its own 300 for each of the two.
        QJsonObject item{{QStringLiteral("productId"), QStringLiteral("p-tea")}, {QStringLiteral("quantity"), 2},
                         {QStringLiteral("price"), 0}};
        QJsonObject body{{QStringLiteral("orderType"), QStringLiteral("pickup")}, {QStringLiteral("orderChannel"), QStringLiteral("pos")},
                         {QStringLiteral("orderContext"), QStringLiteral("counter")},
                         {QStringLiteral("openedByUserId"), QStringLiteral("cashier-1")},
                         {QStringLiteral("shiftId"), shift.id}, {QStringLiteral("items"), QJsonArray{item}}};
        PosOrders orders(server, &cache);
        const OrderModel created = awaitTask(orders.createOrder(body));
        QCOMPARE(created.grandTotal(), 600.0);
        const auto fetched = awaitTask(orders.getOrder(created.id));
        QVERIFY(fetched);
        QCOMPARE(fetched->id, created.id);
        // The id holds "&" and "=", which would split into a second parameter if they were put
        // into the address unescaped.
        QVERIFY(!awaitTask(orders.getOrder(QStringLiteral("1&x=2"))));  // one value, an unknown id
        QCOMPARE(awaitTask(orders.getActiveOrders()).size(), 1);

        // A refused write raises the server's message and still drops the most-ordered list.
        warmMostOrdered(cache);
        // Everything else in the body is what was accepted before, so the shift id alone causes
        // the refusal.
        body.insert(QStringLiteral("shiftId"), QStringLiteral("no-such-shift"));
        try {
            awaitTask(orders.createOrder(body));
            QFAIL("created without a shift");
        } catch (const PosApiException& e) {
            QVERIFY(!e.message().isEmpty());
        }
        QVERIFY(!cache.hasMostOrdered());

        PosCustomers customers(server, &cache, 42);
        const QJsonObject ana{{QStringLiteral("name"), QStringLiteral("Ana")}, {QStringLiteral("phone"), QStringLiteral("0501")}};
        QCOMPARE(awaitTask(customers.addCustomer(ana)).phone, QStringLiteral("0501"));
        // The same phone number a second time. The client must raise its own readable sentence,
        // which the scripted test below derives from a database message.
        try {
            awaitTask(customers.addCustomer(ana));
            QFAIL("added twice");
        } catch (const CustomerApiException& e) {
            QCOMPARE(e.message(), QStringLiteral("This phone number is already used by another customer."));
        }
    }

    void scriptedReplies() {
        ScriptedHttpServer fake;
        // Answers depend on the path alone, apart from the orders, where the method counts too.
        // Any other request gets a plain-text 404, so a call to an unexpected address fails rather
        // than passing by chance.
        fake.script([](const ScriptedRequest& r) {
            if (r.path == "/v1/orders" && r.method == "POST") return ScriptedAnswer{400, R"({"success":false,"message":"No shift"})"};
            if (r.path == "/v1/products") return ScriptedAnswer{200, R"({"success":true,"data":{"a":1}})"};
            if (r.path == "/v1/products/barcodes/generate") return ScriptedAnswer{200, R"({"success":true,"data":[{"productId":"a","barcode":"1"}]})"};
            if (r.path == "/v1/customers") return ScriptedAnswer{400, R"({"success":false,"error":{"message":"UNIQUE constraint failed: customers.phone"}})"};
            if (r.path == "/v1/reports/vat") return ScriptedAnswer{200, R"({"success":true,"data":{"salesVAT":5}})"};
            if (r.path == "/v1/purchases") return ScriptedAnswer{200, R"({"success":true,"data":null})"};
            return ScriptedAnswer{404, "Cannot GET", "text/plain"};
        });
        POSServerService server(ServerClientSettings{fake.origin()});
        AppCacheService cache;
        warmMostOrdered(cache);
        QVERIFY(cache.hasMostOrdered());
        PosOrders orders(server, &cache);
        try {
            // The reply is an error status with a message in its body, and that message must reach
            // the caller. The cache warmed above is checked right after, because a refused write
            // drops it as well.
            awaitTask(orders.createOrder(QJsonObject{}));
            QFAIL("created");
        } catch (const PosApiException& e) {
            QCOMPARE(e.message(), QStringLiteral("No shift"));
        }
        QVERIFY(!cache.hasMostOrdered());

        PosProducts products(server, &cache, 42);
        // The reply reports success but has an object where the list belongs. This read gives an
        // empty list for it and raises nothing.
        QVERIFY(awaitTask(products.getAllProducts()).isEmpty());
        try {
            // Two barcodes are asked for and the scripted reply holds one, which must not pass as
            // success.
            awaitTask(products.generateMissingBarcodes({QStringLiteral("a"), QStringLiteral("b")}));
            QFAIL("generated");
        } catch (const PosProductsError& e) {
            QCOMPARE(e.message(), QStringLiteral("The server returned an incomplete barcode list"));
        }

        PosCustomers customers(server, &cache, 42);
        try {
            // The server's text is a raw database constraint error. The client recognizes the
            // phone column and raises a sentence meant for the user instead.
            awaitTask(customers.addCustomer(QJsonObject{}));
            QFAIL("added");
        } catch (const CustomerApiException& e) {
            QCOMPARE(e.message(), QStringLiteral("This phone number is already used by another customer."));
        }
        // The requests are counted before the call, so the equal count afterwards shows that an
        // adjustment by 0 is refused without anything being sent.
        const int before = static_cast<int>(fake.seen().size());
        QVERIFY_THROWS_EXCEPTION(CustomerApiException, awaitTask(customers.adjustBalance(QStringLiteral("c1"), 0, true)));
        QCOMPARE(static_cast<int>(fake.seen().size()), before);

        PosReports reports(server);
        QCOMPARE(awaitTask(reports.getMonthlyVATReport(2024, 3)).salesVAT, 5.0);
        // Checks the address of the latest request, so this must stay directly behind the report
        // call. The month goes out as plain "3", without a leading zero.
        QCOMPARE(QString::fromStdString(fake.seen().back().target), QStringLiteral("/v1/reports/vat?year=2024&month=3"));

        PosPurchases purchases(server, &cache);
        try {
            // Success is reported but no purchase comes back. The reply holds no message to pass
            // on, so the client's own fallback text is expected.
            awaitTask(purchases.addPurchase(QJsonObject{}));
            QFAIL("purchased");
        } catch (const PosApiException& e) {
            QCOMPARE(e.message(), QStringLiteral("Creating purchase failed"));
        }
    }

    void unreachableServer() {
        // Nothing is expected to listen on port 1, so the connection fails without waiting for a
        // reply.
        POSServerService server(ServerClientSettings{QStringLiteral("http://127.0.0.1:1")});
        PosOrders orders(server);
        QVERIFY(awaitTask(orders.getActiveOrders()).isEmpty());
        try {
            // The active orders above may be shown as an empty list when the server is away.
            // Figures may not, since they would read as zero sales, so this use raises an error.
            awaitTask(orders.getSalesOrders(OrderListUse::Figures));
            QFAIL("figures from nothing");
        } catch (const PosApiException& e) {
            QCOMPARE(e.message(), QStringLiteral("Fetching orders failed"));
        }
    }

    // A client that goes with its screen or its sale context while its request is out: its call
    // still ends, the cache is dropped after a write the server took, and nothing of the gone
    // client is read (the sanitizer's check).
    void clientGoneWhileRequestIsOut_data() {
        QTest::addColumn<QString>("call");
        // True for the two order writes only. The customer, tax, product and online rows must
        // leave the warmed list alone, so the final check catches a drop too many as well as a
        // missing one.
        QTest::addColumn<bool>("dropsMostOrdered");
        QTest::newRow("order void") << QStringLiteral("voidOrder") << true;
        QTest::newRow("order create") << QStringLiteral("createOrder") << true;
        QTest::newRow("product delete") << QStringLiteral("deleteProduct") << false;
        QTest::newRow("product read") << QStringLiteral("getProduct") << false;
        QTest::newRow("customer add") << QStringLiteral("addCustomer") << false;
        QTest::newRow("customer page") << QStringLiteral("getCustomerPage") << false;
        QTest::newRow("tax list") << QStringLiteral("listTaxes") << false;
        QTest::newRow("online accept") << QStringLiteral("accept") << false;
        QTest::newRow("online complete") << QStringLiteral("complete") << false;
        QTest::newRow("customer orders on a server without the route") << QStringLiteral("customerOrders") << false;
    }
    void clientGoneWhileRequestIsOut() {
        QFETCH(QString, call);
        QFETCH(bool, dropsMostOrdered);
        ScriptedHttpServer fake;
        fake.script([](const ScriptedRequest& r) {
            // One body with the fields of several records serves as the reply to most calls. Only
            // routes that need another shape or status are replaced below.
            ScriptedAnswer a{200, R"({"success":true,"data":{"id":"o1","name":"Ana","status":"pending","paymentStatus":"paid"}})"};
            if (r.path == "/v1/customers/page")
                a.body = R"({"success":true,"data":{"items":[{"id":"c1","name":"Ana"}],"total":1,"page":1,"pageSize":10}})";
            if (r.path == "/v1/taxes") a.body = R"({"success":true,"data":[]})";
            if (r.path == "/v1/orders/customer/c1/page") {
                a.status = 404;
                a.body = R"({"success":false,"error":{"statusCode":404,"message":"Cannot GET"}})";
            }
            // The delay keeps each reply out until its client has been destroyed, which happens
            // right after the call starts.
            a.delay = std::chrono::milliseconds(50);
            return a;
        });
        QTemporaryDir dir;
        auto configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
        auto main = Box::open(dir.path(), QStringLiteral("bMain"));
        TaxConfigs taxes(*configs, *main);
        POSServerService server(ServerClientSettings{fake.origin()});
        AppCacheService cache;
        warmMostOrdered(cache);
        QVERIFY(cache.hasMostOrdered());

        const OnlineOrder online = OnlineOrder::fromMap(parse(R"({"id":"on1","status":"pending","totalMinor":0,"posOrderId":"o1"})"));
        auto orders = std::make_unique<PosOrders>(server, &cache);
        std::optional<QCoro::Task<void>> running;
        // Each call starts (up to its first wait) before its client goes.
        auto start = [&running](auto task) {
            // The task is moved into the coroutine's own parameter, and the lambda captures
            // nothing, so no part of this helper has to outlive the call. Errors are swallowed
            // because the test asks whether the call ends, not how it turns out.
            running.emplace([](auto t) -> QCoro::Task<void> {
                try {
                    co_await std::move(t);
                } catch (const std::exception&) {
                }
            }(std::move(task)));
        };
        if (call == QLatin1String("voidOrder")) {
            start(orders->voidOrder(QStringLiteral("o1"), QJsonObject{}));
        } else if (call == QLatin1String("createOrder")) {
            start(orders->createOrder(QJsonObject{}));
        } else if (call == QLatin1String("deleteProduct") || call == QLatin1String("getProduct")) {
            // The client belongs to this block and is destroyed at its end, while its request is
            // still waiting for the delayed reply.
            auto products = std::make_unique<PosProducts>(server, &cache, 42);
            if (call == QLatin1String("deleteProduct")) start(products->deleteProduct(QStringLiteral("p1")));
            else start(products->getProduct(QStringLiteral("p1")));
        } else if (call == QLatin1String("addCustomer") || call == QLatin1String("getCustomerPage")) {
            auto customers = std::make_unique<PosCustomers>(server, &cache, 42);
            if (call == QLatin1String("addCustomer")) start(customers->addCustomer(QJsonObject{}));
            else start(customers->getCustomerPage(1, 10, QString(), std::nullopt, std::nullopt));
        } else if (call == QLatin1String("listTaxes")) {
            auto client = std::make_unique<PosTaxes>(server, taxes);
            start(client->listTaxes());
        } else if (call == QLatin1String("customerOrders")) {
            auto history = std::make_unique<CustomerOrdersApi>(server);
            start(history->loadPage(QStringLiteral("c1"), 1, 10));
        } else {
            // This client works through the orders client, which is reset below. Both are
            // therefore gone before the reply arrives.
            auto client = std::make_unique<PosOnlineOrders>(
                server, *orders, OnlineAcceptSession{[] { return QStringLiteral("u1"); }, [] { return QStringLiteral("s1"); }});
            if (call == QLatin1String("accept")) start(client->accept(online));
            else start(client->complete(online));
        }
        QVERIFY(running);
        orders.reset();  // the screen's clients go (the ones above went at the end of their block)
        // The call must still run to its end without its client. Waiting here also keeps the cache
        // and the server alive until it has.
        awaitTask(std::move(*running));
        QCOMPARE(!cache.hasMostOrdered(), dropsMostOrdered);
        // Accepting an order can take several requests, as the next test shows, so a count of one
        // proves that the remaining steps were given up.
        QCOMPARE(static_cast<int>(fake.seen().size()), 1);  // nothing more was sent for the gone client
    }

    void priceMismatchAccept() {
        ScriptedHttpServer fake;
        fake.script([](const ScriptedRequest& r) {
            // The order comes back at 1998.4 while the customer was promised 2000, and this
            // difference must stop the acceptance.
            if (r.path == "/v1/orders") return ScriptedAnswer{200, R"({"success":true,"data":{"id":"o9","grandTotal":1998.4}})"};
            if (r.path == "/v1/orders/o9/void") return ScriptedAnswer{200, R"({"success":true,"data":{"id":"o9"}})"};
            return ScriptedAnswer{200, R"({"success":true,"data":{"id":"on1","status":"x"}})"};
        });
        POSServerService server(ServerClientSettings{fake.origin()});
        PosOrders orders(server);
        PosOnlineOrders online(server, orders, {[] { return QStringLiteral("u1"); }, [] { return QStringLiteral("s1"); }});
        OnlineOrder order = OnlineOrder::fromMap(parse(R"({"id":"on1","status":"accepted","totalMinor":2000})"));
        try {
            awaitTask(online.accept(order));
            QFAIL("accepted");
        } catch (const PosApiException& e) {
            QCOMPARE(e.message(), QStringLiteral("Price changed. Ask the customer to place a new order."));
        }
        const auto seen = fake.seen();
        // The requests are read by position below, so the count is checked first. The first
        // creates the order at the till; the bodies of the other three show the price mismatch
        // being named and then the statuses pending and rejected, in this order.
        QVERIFY(seen.size() == 4);
        QVERIFY(QString::fromStdString(seen[1].body).contains(QStringLiteral("online-price-on1")));
        QVERIFY(QString::fromStdString(seen[2].body).contains(QStringLiteral("pending")));
        QVERIFY(QString::fromStdString(seen[3].body).contains(QStringLiteral("rejected")));
    }
};

// Supplies main() with a Qt application, whose event loop the timers and network replies above
// need. The class with Q_OBJECT is defined in a source file, so its generated moc code has to be
// included after it.
QTEST_MAIN(AppClientsTest)
#include "app_clients_test.moc"
