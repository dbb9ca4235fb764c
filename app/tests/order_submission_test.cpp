// Writing orders from the till against the real local server: the order bodies in their agreed
// key order, the checks that stop a save before anything is sent, update and create, the retry
// of a create whose reply was lost, a paying edit whose reply was lost, re-pricing from the
// catalogue, the held copy of a saved order on its table, and whole carts whose totals the till,
// the server and the receipt agree on.
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include "await_task.h"
#include "core/storage/app_cache_service.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/formats/json_reader.h"
#include "core/records/order_calculation.h"
#include "receipts/receipt_controller.h"
#include "screens/billing/cafeteria/cafeteria_checkout_area.h"
#include "screens/billing/checkout/checkout_rules.h"
#include "screens/billing/layout/saved_order_receipt.h"
#include "services/order_submission_service.h"
#include "services/pos_customers.h"
#include "services/pos_online_orders.h"
#include "services/pos_orders.h"
#include "services/pos_products.h"
#include "services/pos_shifts.h"
#include "services/pos_taxes.h"
#include "services/pricing_rules.h"
#include "services/sale_messages.h"
#include "services/table_db.h"
#include "services/table_order_db.h"
#include "services/tax_configs.h"
#include "support/real_pos_server.h"
#include "support/reply_dropping_proxy.h"
#include "support/session_clients.h"
#include "utils/price.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::ReplyDroppingProxy;

namespace {

// The permissions the server is started with. They are the same nine keys that kRoleDefaults
// allows, so a permission added for a new case belongs in both lists.
constexpr const char* kCatalog = R"([
  {"permissionKey":"orders.read","module":"orders","label":"Read orders","description":""},
  {"permissionKey":"orders.write","module":"orders","label":"Write orders","description":""},
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""},
  {"permissionKey":"products.write","module":"products","label":"Write products","description":""},
  {"permissionKey":"customers.read","module":"customers","label":"Read customers","description":""},
  {"permissionKey":"customers.write","module":"customers","label":"Write customers","description":""},
  {"permissionKey":"shifts.read","module":"shifts","label":"Read shifts","description":""},
  {"permissionKey":"shifts.open.self","module":"shifts","label":"Open own shift","description":""},
  {"permissionKey":"tables.read","module":"tables","label":"Read tables","description":""}
])";
// The cashier needs more than selling rights here: seedTaxedCatalogue creates products, variants
// and add-ons through the server's routes as this same user, and initTestCase opens the shift and
// adds the customer.
constexpr const char* kRoleDefaults = R"({"cashier":{"orders.read":"allow","orders.write":"allow","products.read":"allow","products.write":"allow",
  "customers.read":"allow","customers.write":"allow","shifts.read":"allow","shifts.open.self":"allow","tables.read":"allow"}})";
// Used in three places that must agree: the user the server is started with, the direct sign-in of
// seedTaxedCatalogue and the till's login.
constexpr const char* kPin = "314159";

// Builds a line from ids alone, without asking the catalogue, so a case can give it a stale price
// or a product the server does not know. It carries no catalogue name either; a case that checks
// names sets one or has the line re-priced.
OrderItemModel lineOf(const char* productId, const char* variantId, double price, double quantity) {
    OrderItemModel l = OrderItemModel::fromProduct({}, QString::fromLatin1(productId), QString::fromLatin1(productId), {},
                                                   QStringLiteral("unit"), price, 0, QString::fromLatin1(variantId));
    l.quantity = quantity;
    return l;
}

// Everything one till needs, its order traffic through the proxy.
struct Till {
    // Members are destroyed in reverse order, so the declaration order matters: the directory
    // outlives the boxes opened in it, and each service goes before the boxes, clients and stores
    // it was given by reference. A new member belongs below everything it uses.
    QTemporaryDir dir;
    std::unique_ptr<Box> main, configs;
    std::unique_ptr<HiveTokenStore> tokens;
    std::unique_ptr<AuthRepository> auth;
    std::unique_ptr<POSServerService> server;
    std::unique_ptr<AppCacheService> cache;
    std::unique_ptr<PosOrders> orders;
    std::unique_ptr<PosProducts> products;
    std::unique_ptr<TableOrderDB> tableOrders;
    std::unique_ptr<TableDB> tables;
    std::unique_ptr<TaxConfigs> taxes;
    std::unique_ptr<OrderSubmissionService> submission;
    // Read through a closure at each save, so a case can take the shift away and give it back
    // without rebuilding the service.
    std::optional<QString> shiftId;
    // The ids the service asked to have refreshed, in order; the stub in makeSubmission only
    // records them.
    QStringList refreshedShifts;
    // Number of the last idempotency key handed out. It lives here and not in the service, so a
    // service rebuilt by makeSubmission goes on counting and never repeats a key the server has
    // already seen.
    int keys = 0;

    // Sign-in goes straight to the server and everything else through the second origin, where the
    // proxy records requests and can swallow replies. The construction order follows the
    // references: the session clients fill in the server object that the stores below are built
    // on.
    Till(const QString& authOrigin, const QString& ordersOrigin) {
        main = Box::open(dir.path(), QStringLiteral("bMain"));
        configs = Box::open(dir.path(), QStringLiteral("bConfigs"));
        ServerClientSettings client{ordersOrigin};
        // Limits how long a request whose reply is swallowed can hold up a case.
        client.requestTimeout = std::chrono::milliseconds(1500);
        test::wireSessionClients(*main, authOrigin, client, tokens, auth, server);
        cache = std::make_unique<AppCacheService>();
        orders = std::make_unique<PosOrders>(*server, cache.get());
        products = std::make_unique<PosProducts>(*server, cache.get(), 42);
        tableOrders = std::make_unique<TableOrderDB>(*orders);
        tables = std::make_unique<TableDB>(*server, *tableOrders);
        taxes = std::make_unique<TaxConfigs>(*configs, *main);
        // Asked anew when needed rather than copied, so a case switches the tax method by writing
        // to the configs box.
        orders->setBranchTaxMethod([this] { return taxes->isInclusive(); });
        makeSubmission();
        // Each save needs this entry: without it the service stops with "Current user not found".
        // It also appears in the bodies as openedByUserId and takenByUserId.
        main->put(QStringLiteral("currentUserId"), QStringLiteral("cashier-1"));
    }
    // Called again by the case that destroys the service, so everything here must be repeatable.
    // The closures keep a pointer to this Till, which therefore must stay where it is and outlive
    // the service.
    void makeSubmission() {
        ShiftAccess shift;
        shift.currentShiftId = [this] { return shiftId; };
        // The id is taken by value because a coroutine copies value parameters into its frame,
        // whereas a reference could dangle after a suspension. The co_return makes this a
        // coroutine that finishes at once.
        shift.refreshShiftById = [this](QString id) -> QCoro::Task<void> {
            refreshedShifts << id;
            co_return;
        };
        submission = std::make_unique<OrderSubmissionService>(OrderSubmissionService::Dependencies{
            *orders, *products, *tables, *tableOrders, *main, *taxes, shift, cache.get(),
            [this] { return QStringLiteral("key-%1").arg(++keys); }});
    }
};

// Turns a refusal into text that QCOMPARE can show. A request that is accepted is really saved on
// the server and gives "<saved>", so a missing refusal shows up as a readable difference. Other
// kinds of exception pass through to the caller.
QString failureOf(Till& till, const SubmitOrderRequest& r) {
    try {
        awaitTask(till.submission->submitOrder(r));
    } catch (const PosApiException& e) {
        return e.message();
    }
    return QStringLiteral("<saved>");
}

}  // namespace

// The cases share one server, one proxy and one till, and QTest runs them in the order they are
// declared after initTestCase. What one leaves behind is there for the next, so counts of requests
// and orders are compared with a value taken at the start of the case, not with fixed numbers.
class OrderSubmissionTest : public QObject {
    Q_OBJECT

    RealPosServer real_;
    // Declared between the server and the till: destruction runs backwards, so the till goes
    // first, then the proxy it talks to, then the server behind that.
    std::unique_ptr<ReplyDroppingProxy> proxy_;
    std::unique_ptr<Till> till_;
    // Both ids are made by the server in initTestCase, which is why the expected bodies hold
    // placeholders for them.
    QString shift_;
    QString customer_;

    static std::string golden(std::string text, const QString& shift, const QString& customer) {
        auto replace = [&](const std::string& from, const QString& to) {
            // Each round searches again from the start, until the marker is gone. The inserted id
            // must therefore not contain the marker itself, or the loop would not end.
            for (std::size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to.toStdString());
        };
        replace("%SHIFT%", shift);
        replace("%CUSTOMER%", customer);
        return text;
    }

    // The last order request body the server got.
    std::string lastBody() { return proxy_->seen().back().body; }
    // The body of the latest order create that went through the proxy.
    std::string lastCreateBody() {
        const auto seen = proxy_->seen();
        // Searched from the newest back, because reads of orders pass the same proxy and may have
        // come after the create. The blank that ends the prefix limits the match to the
        // collection's own path, so requests to longer paths below it are passed over.
        for (auto it = seen.rbegin(); it != seen.rend(); ++it) {
            if (it->requestLine.rfind("POST /v1/orders ", 0) == 0) return it->body;
        }
        return {};
    }
    // Counts from the start of the proxy, so a case compares it with an earlier reading.
    int posts() { return proxy_->count("POST /v1/orders "); }

    // The taxed catalogue of the whole-cart table. Taxes come with the cloud sync, so they are
    // written beside the server; products, variants and add-ons go through its own routes:
    // VAT 15 % with a service charge of 5 % (group g-two), a sales tax of 5 % alone (group g-five);
    // tax names are unique in a branch.
    QMap<QString, QString> ids_;       // "cola", "mug/big", "meal+extra" -> the server's id
    QMap<QString, double> addonPrice_;  // "meal+extra" -> its price
    // Numbers the tables of the whole-cart rows, so that each cart is held at a table no other row
    // has used.
    int cartTables_ = 0;
    void seedTaxedCatalogue() {
        // The branch b-1 must be the one set as branch_id when the server starts. The group g-two
        // lists VAT before Service, and its two rates together make 20 %, which the worked totals
        // of the carts rely on.
        QVERIFY(real_.exec(
            "INSERT INTO taxes (id, branch_id, name, rate, is_active) VALUES ('t-vat', 'b-1', 'VAT', 15, 1),"
            " ('t-svc', 'b-1', 'Service', 5, 1), ('t-five', 'b-1', 'Sales Tax', 5, 1);"
            "INSERT INTO tax_groups (id, branch_id, name, is_active) VALUES ('g-two', 'b-1', 'Standard', 1),"
            " ('g-five', 'b-1', 'Reduced', 1);"
            "INSERT INTO tax_group_taxes (tax_group_id, tax_id, sort_order) VALUES ('g-two', 't-vat', 0),"
            " ('g-two', 't-svc', 1), ('g-five', 't-five', 0);"));
        kelvora::test::ApiServer& api = real_.api();
        QVERIFY(!api.SignIn("cashier-1", kPin).empty());
        // Anything but 201 gives an empty id, so the callers need only check for emptiness.
        auto created = [](const kelvora::test::ApiReply& r) {
            return r.status == 201 ? QString::fromStdString(r.data().value("id", "")) : QString();
        };
        struct Item {
            const char* key;
            const char* name;
            int price;
            const char* group;
        };
        // Prices are in minor units. Two are chosen for their edge: the sample at 0 gives a cart
        // that comes to nothing, and the bun at 1010 bears 50.5 of tax at 5 %, exactly half a
        // unit.
        for (const Item& p : {Item{"cola", "Cola", 150, "g-two"}, Item{"roll", "Cinnamon Roll", 230, "g-two"},
                              Item{"crisps", "Salted Crisps", 150, "g-two"}, Item{"meal", "Meal", 1000, "g-five"},
                              Item{"mug", "Mug", 500, "g-two"}, Item{"sample", "Sample", 0, "g-two"},
                              Item{"bun", "Bun", 1010, "g-five"}}) {
            const QString id =
                created(api.Post("/v1/products", {{"name", p.name}, {"price", p.price}, {"taxGroupId", p.group}}));
            QVERIFY2(!id.isEmpty(), p.name);
            ids_.insert(QString::fromLatin1(p.key), id);
        }
        // Variants and add-ons are created below their product's id, so the products must exist
        // first. The variant's 700 differs from the mug's own 500, so a cart that lost its variant
        // would show a wrong total.
        const std::string mug = ids_.value(QStringLiteral("mug")).toStdString();
        ids_.insert(QStringLiteral("mug/big"),
                    created(api.Post("/v1/products/" + mug + "/variants", {{"name", "Big"}, {"sellingPrice", 700}})));
        const std::string meal = ids_.value(QStringLiteral("meal")).toStdString();
        for (const auto& [name, price] : {std::pair{"extra", 200}, std::pair{"sauce", 35}}) {
            // The key is spelled as a cart writes it, product, plus sign and add-on name, because
            // wholeCartsAgree looks up both id and price by that text.
            const QString key = QStringLiteral("meal+") + QString::fromLatin1(name);
            ids_.insert(key, created(api.Post("/v1/products/" + meal + "/addons", {{"name", name}, {"price", price}})));
            addonPrice_.insert(key, price);
        }
        // Products were checked as they were made; this also catches a variant or add-on that was
        // refused, whose id is empty.
        for (const QString& id : ids_) QVERIFY(!id.isEmpty());
    }

    // The tax rows of an order as the server stored them with its lines (its order reads leave
    // them out): "VAT 15" -> amount.
    QMap<QString, qint64> storedTaxRows(const QString& orderId) {
        // Reads the server's database file directly and read-only. If the file cannot be opened or
        // the query prepared, the map stays empty.
        QMap<QString, qint64> rows;
        sqlite3* db = nullptr;
        const std::string path = (real_.api().dir().path() / "data" / "pos.db").string();
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            // The running server uses the same file, so a lock held at that moment is waited out
            // for up to five seconds instead of failing the read.
            sqlite3_busy_timeout(db, 5000);
            sqlite3_stmt* st = nullptr;
            // Rows are summed over the order's lines for each pair of name and rate. For the cart
            // of cola, roll and crisps with exclusive prices that is 23 + 35 + 23 = 81 of VAT and
            // 7 + 11 + 7 = 25 of Service, together the 106 of tax.
            const char* sql =
                "SELECT t.tax_name, t.rate, SUM(t.amount) FROM order_item_taxes t JOIN order_items i ON i.id = t.order_item_id"
                " WHERE i.order_id = ? GROUP BY t.tax_name, t.rate";
            if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
                const QByteArray id = orderId.toUtf8();
                sqlite3_bind_text(st, 1, id.constData(), int(id.size()), SQLITE_TRANSIENT);
                while (sqlite3_step(st) == SQLITE_ROW) {
                    const QString name = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
                    // The key must be built exactly as wholeCartsAgree builds those of the
                    // checkout and the receipt, including how the rate is formatted, since the
                    // three maps are compared whole.
                    rows[QStringLiteral("%1 %2").arg(name).arg(sqlite3_column_double(st, 1))] = sqlite3_column_int64(st, 2);
                }
            }
            // Finalizing a null statement does nothing, so this also holds when the query was not
            // prepared. It comes before the close, which SQLite refuses while a statement is still
            // open.
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return rows;
    }

  private slots:
    void initTestCase() {
        // The setup is a chain: the proxy needs the server's port, the till needs the proxy's, the
        // login must come before the till opens a shift, and the shift must be open before any
        // case can save.
        std::string why;
        // Split and wallet sales may take a wallet below zero.
        QVERIFY2(real_.start(kCatalog, kRoleDefaults, {{"cashier-1", "Ana", "cashier", kPin}}, {{"allow_credit_sales", "true"}, {"branch_id", "b-1"}}, &why),
                 why.c_str());
        // The rows written here are made for particular cases: jam is tracked with a stock of 1
        // for the refusal, p-gone is marked deleted later by the re-pricing case, and t-1 is the
        // table for held orders. The licence number 42 is the one the till's product and customer
        // services are built with.
        QVERIFY(real_.exec(
            "INSERT INTO products (id, license_id, name, base_price) VALUES ('p-tea', 42, 'Tea', 300), ('p-cake', 42, 'Cake', 500),"
            " ('p-gone', 42, 'Old', 100);"
            "INSERT INTO products (id, license_id, name, base_price, inventory_mode) VALUES ('p-jam', 42, 'Jam', 400, 'track');"
            "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default) VALUES"
            " ('v-tea', 42, 'p-tea', 'Cup', 300, 100, 1), ('v-cake', 42, 'p-cake', 'Slice', 500, 200, 1),"
            " ('v-gone', 42, 'p-gone', 'Old', 100, 50, 1), ('v-jam', 42, 'p-jam', 'Default', 400, 100, 1);"
            "INSERT INTO inventories (id, license_id, variant_id, stock) VALUES ('inv-jam', 42, 'v-jam', 1);"
            "INSERT INTO product_addons (id, license_id, product_id, name, price) VALUES ('a-cream', 42, 'p-cake', 'Cream', 200);"
            "INSERT INTO tables (id, license_id, table_number, capacity, status, is_active) VALUES ('t-1', 42, '1', 4, 'available', 1);"));
        seedTaxedCatalogue();
        proxy_ = std::make_unique<ReplyDroppingProxy>(real_.api().port());
        till_ = std::make_unique<Till>(real_.origin(), QStringLiteral("http://127.0.0.1:%1").arg(proxy_->port()));
        awaitTask(till_->auth->login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        PosShifts shifts(*till_->server);
        shift_ = awaitTask(shifts.openShift(QStringLiteral("cashier-1"), QStringLiteral("dev-1"), 0, {})).id;
        till_->shiftId = shift_;
        PosCustomers customers(*till_->server, till_->cache.get(), 42);
        const QJsonObject mona{{QStringLiteral("name"), QStringLiteral("Mona")}, {QStringLiteral("phone"), QStringLiteral("0502")}};
        customer_ = *awaitTask(customers.addCustomer(mona)).id;
    }

    // Every body byte for byte, and the server's total for each equal to the till's.
    void goldenBodiesAreAccepted_data() {
        // The kind picks the branch of the switch in the test. The expected keys count up from
        // key-1, so these rows must stay the first to save and keep their order: a row run alone
        // would draw key-1, and a saving case placed before them would shift every number.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("expected");
        // The payment is the 600 owed for two teas, while the 1000 handed over travels apart as
        // tenderAmount. That member is absent in the split and wallet rows, where no tender was
        // given.
        QTest::newRow("cash sale with tender") << 0 << QStringLiteral(
            R"({"customerId":null,"orderType":"pickup","orderChannel":"pos","orderContext":"counter","tableId":null,)"
            R"("openedByUserId":"cashier-1","shiftId":"%SHIFT%","orderNotes":"","items":[{"productId":"p-tea","variantId":"v-tea",)"
            R"("quantity":2,"addons":[],"price":300}],"payments":[{"amount":600,"paymentMethod":"cash","takenByUserId":"cashier-1",)"
            R"("shiftId":"%SHIFT%","note":"","tenderAmount":1000}],"idempotencyKey":"key-1"})");
        // The till keeps add-ons per unit of the line, but the body gives the add-on its own total
        // quantity: one cream on each of two slices goes as quantity 2. The order comes to 2 × 500
        // + 2 × 200 = 1400. Unpaid, it has no payments member.
        QTest::newRow("table order") << 1 << QStringLiteral(
            R"({"customerId":null,"orderType":"in_shop","orderChannel":"pos","orderContext":"table","tableId":"t-1",)"
            R"("openedByUserId":"cashier-1","shiftId":"%SHIFT%","orderNotes":"Window seat","items":[{"productId":"p-cake",)"
            R"("variantId":"v-cake","quantity":2,"addons":[{"addonId":"a-cream","quantity":2,"price":200}],"price":500}],)"
            R"("idempotencyKey":"key-2"})");
        // One sale gives two payments, cash first and credit second, whose 500 + 300 cover the tea
        // and the cake.
        QTest::newRow("split cash and credit") << 2 << QStringLiteral(
            R"({"customerId":"%CUSTOMER%","orderType":"pickup","orderChannel":"pos","orderContext":"counter","tableId":null,)"
            R"("openedByUserId":"cashier-1","shiftId":"%SHIFT%","orderNotes":"","items":[{"productId":"p-tea","variantId":"v-tea",)"
            R"("quantity":1,"addons":[],"price":300},{"productId":"p-cake","variantId":"v-cake","quantity":1,"addons":[],"price":500}],)"
            R"("payments":[{"amount":500,"paymentMethod":"cash","takenByUserId":"cashier-1","shiftId":"%SHIFT%","note":""},)"
            R"({"amount":300,"paymentMethod":"credit","takenByUserId":"cashier-1","shiftId":"%SHIFT%","note":""}],"idempotencyKey":"key-3"})");
        QTest::newRow("wallet only") << 3 << QStringLiteral(
            R"({"customerId":"%CUSTOMER%","orderType":"pickup","orderChannel":"pos","orderContext":"counter","tableId":null,)"
            R"("openedByUserId":"cashier-1","shiftId":"%SHIFT%","orderNotes":"","items":[{"productId":"p-tea","variantId":"v-tea",)"
            R"("quantity":1,"addons":[],"price":300}],"payments":[{"amount":300,"paymentMethod":"credit","takenByUserId":"cashier-1",)"
            R"("shiftId":"%SHIFT%","note":""}],"idempotencyKey":"key-4"})");
        // The cake with quantity 0 leaves no trace in the items, and discountAmount appears
        // because there is a discount; the rows without one do not carry the member. The total is
        // 3 × 300 - 100 = 800.
        QTest::newRow("unpaid") << 4 << QStringLiteral(
            R"({"customerId":null,"orderType":"delivery","orderChannel":"pos","orderContext":"counter","tableId":null,)"
            R"("openedByUserId":"cashier-1","shiftId":"%SHIFT%","orderNotes":"","items":[{"productId":"p-tea","variantId":"v-tea",)"
            R"("quantity":3,"addons":[],"price":300}],"discountAmount":100,"idempotencyKey":"key-5"})");
        // An edit carries neither orderChannel nor idempotencyKey. The order it changes is saved
        // by the test itself and uses up a key of its own, which is why this row comes last.
        QTest::newRow("edit") << 5 << QStringLiteral(
            R"({"customerId":null,"orderType":"pickup","orderContext":"counter","tableId":null,)"
            R"("openedByUserId":"cashier-1","shiftId":"%SHIFT%","orderNotes":"","items":[{"productId":"p-tea","variantId":"v-tea",)"
            R"("quantity":4,"addons":[],"price":300}]})");
    }
    void goldenBodiesAreAccepted() {
        QFETCH(int, kind);
        QFETCH(QString, expected);
        SubmitOrderRequest r;
        r.orderType = OrderType::Takeaway;
        POSCustomer mona;
        mona.id = customer_;
        mona.fullName = QStringLiteral("Mona");
        RestaurantTable table;
        table.id = QStringLiteral("t-1");
        switch (kind) {
            case 0:
                r.lines = {lineOf("p-tea", "v-tea", 300, 2)};
                r.paymentMethod = PaymentMethod::Cash;
                r.paidAmount = 600;
                r.tenderAmount = 1000;
                break;
            case 1: {
                OrderItemModel cake = lineOf("p-cake", "v-cake", 500, 2);
                cake.kotOptions.insert(QStringLiteral("a-cream"), 200);  // per unit on the till
                r.lines = {cake};
                r.orderType = OrderType::DineIn;
                r.selectedTable = table;
                r.notes = QStringLiteral("Window seat");
                break;
            }
            case 2:
                r.lines = {lineOf("p-tea", "v-tea", 300, 1), lineOf("p-cake", "v-cake", 500, 1)};
                r.customer = mona;
                r.paymentMethod = PaymentMethod::Cash;
                r.paidAmount = 500;
                // A split is the paid method's amount plus this one: 500 in cash and 300 from the
                // wallet. When the method itself is Credit, as in the next case, the paid amount
                // is the wallet's and this stays unset.
                r.creditAmount = 300;
                break;
            case 3:
                r.lines = {lineOf("p-tea", "v-tea", 300, 1)};
                r.customer = mona;
                r.paymentMethod = PaymentMethod::Credit;
                r.paidAmount = 300;
                break;
            case 4:
                r.lines = {lineOf("p-tea", "v-tea", 300, 3), lineOf("p-cake", "v-cake", 500, 0)};
                r.orderType = OrderType::Delivery;
                r.discount = 100;
                r.paymentMethod = PaymentMethod::Cash;  // paid 0: no "payments"
                break;
            case 5: {
                // The copy is taken before the lines are set, saved as an order of one tea, and
                // its id turns the request into an update to four.
                SubmitOrderRequest first = r;
                first.lines = {lineOf("p-tea", "v-tea", 300, 1)};
                r.apiOrderId = awaitTask(till_->submission->submitOrder(first)).id;
                r.lines = {lineOf("p-tea", "v-tea", 300, 4)};
                break;
            }
        }
        const OrderModel saved = awaitTask(till_->submission->submitOrder(r));
        QCOMPARE(lastBody(), golden(expected.toStdString(), shift_, customer_));
        // Four characters are compared, so the shorter method is written with the blank that
        // follows it in the request line.
        QCOMPARE(proxy_->seen().back().requestLine.substr(0, 4), std::string(kind == 5 ? "PUT " : "POST"));
        // The till's total is worked out from the request's lines and not from the reply, so the
        // comparison on the next line sets two separate calculations against each other.
        const OrderTotals till = calculateTotals(r.lines, r.discount, OrderRounding{});
        QCOMPARE(saved.grandTotal(), till.total);
        // Each save must have asked for a refresh of the shift it was booked on.
        QCOMPARE(till_->refreshedShifts.last(), shift_);
    }

    void checksStopTheSaveBeforeSending() {
        POSCustomer blank;
        blank.id = QStringLiteral("  ");
        SubmitOrderRequest base;
        base.lines = {lineOf("p-tea", "v-tea", 300, 1)};
        base.orderType = OrderType::Takeaway;
        const QString split = QStringLiteral("Enter a valid split payment.");
        // Taken before the first refusal and compared after the last one, to show that each check
        // stops the save on the till and not at the server.
        const int before = static_cast<int>(proxy_->seen().size());

        SubmitOrderRequest r = base;
        // The wallet cannot be both the main method and the second part of a split. The user is
        // removed for this one, so the split message proves that its check runs before the one for
        // the user.
        r.creditAmount = 300;
        r.paymentMethod = PaymentMethod::Credit;
        r.paidAmount = 500;
        till_->main->remove(QStringLiteral("currentUserId"));  // the split check comes first
        QCOMPARE(failureOf(*till_, r), split);
        till_->main->put(QStringLiteral("currentUserId"), QStringLiteral("cashier-1"));
        r.paymentMethod = PaymentMethod::Cash;
        // The other ways a split is invalid: nothing paid by the main method beside the 300 of
        // credit, and then a negative credit amount.
        r.paidAmount = 0;
        QCOMPARE(failureOf(*till_, r), split);
        r.creditAmount = -1;
        QCOMPARE(failureOf(*till_, r), split);

        r = base;
        r.paymentMethod = PaymentMethod::Credit;
        r.paidAmount = 300;
        QCOMPARE(failureOf(*till_, r), QStringLiteral("Select a customer to use their wallet."));
        // An id of blanks is no customer, so the wallet is refused just as when none was selected.
        r.customer = blank;
        QCOMPARE(failureOf(*till_, r), QStringLiteral("Select a customer to use their wallet."));

        till_->main->remove(QStringLiteral("currentUserId"));
        QCOMPARE(failureOf(*till_, base), QStringLiteral("Current user not found"));
        till_->main->put(QStringLiteral("currentUserId"), QStringLiteral("cashier-1"));
        // The user is back in place here, so that its check passes and the missing shift is what
        // stops the save.
        till_->shiftId.reset();
        QCOMPARE(failureOf(*till_, base), QStringLiteral("No active shift found"));
        till_->shiftId = shift_;

        r = base;
        // Whole numbers are demanded of discounts, quantities and add-on prices alike, and the
        // message names which one failed. The amount is refused, not rounded, since a silent 123
        // would change the total the cashier saw.
        r.discount = 123.4;
        QCOMPARE(failureOf(*till_, r), QStringLiteral("Discount amount must be a whole-number minor unit before submitting the order."));
        r = base;
        r.lines[0].quantity = 2.5;
        QCOMPARE(failureOf(*till_, r), QStringLiteral("Item quantity must be a whole-number minor unit before submitting the order."));
        r = base;
        r.lines[0].kotOptions.insert(QStringLiteral("a"), 12.5);
        QCOMPARE(failureOf(*till_, r), QStringLiteral("Addon price must be a whole-number minor unit before submitting the order."));
        QCOMPARE(static_cast<int>(proxy_->seen().size()), before);  // nothing was sent

        // Near-whole amounts go as whole numbers; lines of quantity 0 are left out.
        r = base;
        r.discount = 123.00004;
        r.lines << lineOf("p-cake", "v-cake", 500, 0);
        // Builds the body without sending it. The 0.00004 above 123 is within the tolerance and
        // goes as 123, unlike the 123.4 refused above.
        const QJsonObject body = till_->submission->buildOrderBody(r, true).toJsonValue().toObject();
        QCOMPARE(body.value(QStringLiteral("discountAmount")).toInteger(), 123);
        QCOMPARE(body.value(QStringLiteral("items")).toArray().size(), 1);
        // Neither NaN nor 1e300 has an integer to become: in C++ such a conversion is undefined,
        // so the check has to come before it.
        QVERIFY_THROWS_EXCEPTION(PosApiException, OrderSubmissionService::normalizeAmount(std::nan(""), QStringLiteral("X")));
        QVERIFY_THROWS_EXCEPTION(PosApiException, OrderSubmissionService::normalizeAmount(1e300, QStringLiteral("X")));
    }

    // The line holds its price without tax, and an inclusive server expects it with tax: 869.57 +
    // 130.43 = 1000. This undoes the split that the order reader makes for inclusive server lines.
    void inclusivePricesGoWithTheirTax() {
        till_->configs->put(QStringLiteral("tax_method"), QStringLiteral("inclusive"));
        SubmitOrderRequest r;
        OrderItemModel l = lineOf("p-tea", "v-tea", 869.57, 1);
        l.unitTax = 130.43;
        r.lines = {l};
        // The body is built afresh at each call, so every check sees the current line and tax
        // method.
        auto price = [&] {
            return till_->submission->buildOrderBody(r, true).toJsonValue()[QStringLiteral("items")][0][QStringLiteral("price")].toInteger();
        };
        QCOMPARE(price(), 1000);
        // A price set by hand is already what the customer pays: 1150 goes as it is, without the
        // 130.43 on top.
        r.lines[0].manualPriceOverride = 1150;
        QCOMPARE(price(), 1150);
        till_->configs->put(QStringLiteral("tax_method"), QStringLiteral("exclusive"));
        r.lines[0].manualPriceOverride.reset();
        // The line still has its unit tax, but with exclusive prices it is left out of the price.
        // The price is whole here because nothing is added that would make it so.
        r.lines[0].price = 869;
        QCOMPARE(price(), 869);
        // Removes the setting so that the cases after this one start from the default method
        // again.
        till_->configs->remove(QStringLiteral("tax_method"));
    }

    void updateFallsBackOnlyForAnUnknownOrder() {
        SubmitOrderRequest r;
        r.lines = {lineOf("p-tea", "v-tea", 300, 1)};
        r.orderType = OrderType::Takeaway;
        r.apiOrderId = QStringLiteral("no-such-order");
        int postsBefore = posts();
        // The failure says why, as the server answered.
        const QString unknown = failureOf(*till_, r);
        // The prefix alone is 21 characters long, so anything longer carries a reason from the
        // server.
        QVERIFY2(unknown.startsWith(QLatin1String("Order update failed: ")) && unknown.size() > 21, qPrintable(unknown));
        QCOMPARE(posts(), postsBefore);

        // With the fallback allowed, the refused update of an unknown order is followed by exactly
        // one create. Its body has the orderChannel that edits lack, so it is built as a create
        // and not the edit's body sent again.
        r.allowCreateFallback = true;
        const OrderModel created = awaitTask(till_->submission->submitOrder(r));
        QVERIFY(!created.id.isEmpty() && created.id != QStringLiteral("no-such-order"));
        QCOMPARE(posts(), postsBefore + 1);
        QVERIFY(lastBody().find(R"("orderChannel":"pos")") != std::string::npos);

        // A known order whose edit is refused is not created again.
        r.apiOrderId = created.id;
        // The fallback is still allowed from above. The order is known now and it is the product
        // that is not, so the refusal must be reported and no second order made.
        r.lines = {lineOf("p-none", "v-none", 300, 1)};
        const QString refused = failureOf(*till_, r);
        QVERIFY2(refused.startsWith(QLatin1String("Order update failed: ")) && refused.size() > 21, qPrintable(refused));
        QCOMPARE(posts(), postsBefore + 1);
        // Nor one whose edit got no reply (and without a reply there is no reason to give).
        r.lines = {lineOf("p-tea", "v-tea", 300, 2)};
        // Without a reply the till cannot tell whether the edit was stored. A create at this point
        // could leave two orders for one sale, so the count of creates must not move.
        proxy_->dropNextReply("PUT /v1/orders/");
        QCOMPARE(failureOf(*till_, r), QStringLiteral("Order update failed"));
        QCOMPARE(posts(), postsBefore + 1);
    }

    // The server's stock refusal names the cart line, never the variant id.
    void aStockRefusalNamesTheProduct() {
        // Three jams are asked for while one is in stock. The name shown comes from the cart line,
        // so it is set here; the variant's "Default" does not show up in the message.
        SubmitOrderRequest r;
        OrderItemModel jam = lineOf("p-jam", "v-jam", 400, 3);
        jam.name = QStringLiteral("Jam");
        jam.variantName = QStringLiteral("Default");
        r.lines = {jam};
        r.orderType = OrderType::Takeaway;
        r.paymentMethod = PaymentMethod::Cash;
        r.paidAmount = 1200;
        r.tenderAmount = 1200;
        const QString failure = failureOf(*till_, r);
        QCOMPARE(failure, QStringLiteral("Not enough stock of Jam"));
        QVERIFY(!failure.contains(QLatin1String("v-jam")));
        // A variant that is not in the cart has no name to show, so the message stays general. A
        // refusal that is not about stock passes unchanged.
        QCOMPARE(cashierSaleError(QStringLiteral("insufficient stock for variant v-gone"), r.lines),
                 QStringLiteral("Not enough stock of a product in the cart"));
        QCOMPARE(cashierSaleError(QStringLiteral("shift is closed"), r.lines), QStringLiteral("shift is closed"));
        // The refused sale must not have taken the one jam it could have had.
        QCOMPARE(real_.api().Scalar("SELECT stock FROM inventories WHERE id = 'inv-jam'"), std::string("1"));
    }

    void aLostCreateReplyIsRetriedWithItsKey() {
        SubmitOrderRequest r;
        r.lines = {lineOf("p-cake", "v-cake", 500, 1)};
        r.orderType = OrderType::Takeaway;
        r.notes = QStringLiteral("retry me");
        // Orders held by earlier cases are active too, so the case works with differences from
        // this count.
        const int activeBefore = awaitTask(till_->orders->getActiveOrders()).size();
        proxy_->dropNextReply("POST /v1/orders ");
        QCOMPARE(failureOf(*till_, r), QStringLiteral("Order creation failed"));
        QCOMPARE(awaitTask(till_->orders->getActiveOrders()).size(), activeBefore + 1);  // it was stored
        // Searches for the create because the read of active orders just above has passed the
        // proxy since.
        const std::string firstBody = lastCreateBody();

        // The request is unchanged, so the till sends the earlier body with the same key, and the
        // server answers with the order it already has instead of storing another.
        const OrderModel saved = awaitTask(till_->submission->submitOrder(r));
        QCOMPARE(lastCreateBody(), firstBody);  // the same key
        QCOMPARE(awaitTask(till_->orders->getActiveOrders()).size(), activeBefore + 1);  // still one order
        QCOMPARE(saved.notes, QStringLiteral("retry me"));

        // The next save is a new order with a new key.
        awaitTask(till_->submission->submitOrder(r));
        // Once a reply has arrived the key is spent. The same cart sent again is a new sale, and
        // the bodies differ although their contents do not.
        QVERIFY(lastCreateBody() != firstBody);
        QCOMPARE(awaitTask(till_->orders->getActiveOrders()).size(), activeBefore + 2);
    }

    // A paying edit takes no key on the server: sent again after its reply was lost, the till reads
    // the order first and does not book the payment a second time.
    void aLostPayingEditReplyIsNotBookedTwice() {
        SubmitOrderRequest hold;
        // Two teas, 600 in all, saved unpaid. The amounts below count down from this: 200 is
        // booked, then another 200, which leaves 200 owed.
        hold.lines = {lineOf("p-tea", "v-tea", 300, 2)};
        hold.orderType = OrderType::Takeaway;
        const OrderModel held = awaitTask(till_->submission->submitOrder(hold));
        QVERIFY(!held.id.isEmpty());
        // Both queries go to the server's own tables, so a payment booked twice would show even if
        // the till's copy of the order did not tell.
        const std::string paymentsOfHeld = "SELECT count(*) FROM payments WHERE order_id = '" + held.id.toStdString() + "'";
        const std::string paidOfHeld = "SELECT coalesce(sum(amount), 0) FROM payments WHERE order_id = '" + held.id.toStdString() + "'";

        // Part of it in cash: a second copy of this payment would be taken.
        SubmitOrderRequest pay = hold;
        pay.apiOrderId = held.id;
        pay.paymentMethod = PaymentMethod::Cash;
        pay.paidAmount = 200;
        const int putsBefore = proxy_->count("PUT /v1/orders/");
        proxy_->dropNextReply("PUT /v1/orders/");
        QCOMPARE(failureOf(*till_, pay), QStringLiteral("Order update failed"));
        QCOMPARE(real_.api().Scalar(paymentsOfHeld), std::string("1"));  // it was booked

        // The same request again: the till finds the payment on the order it has read, returns
        // that order and sends no update.
        const OrderModel again = awaitTask(till_->submission->submitOrder(pay));
        QCOMPARE(again.id, held.id);
        QCOMPARE(again.payments.size(), 1);
        QCOMPARE(proxy_->count("PUT /v1/orders/"), putsBefore + 1);  // not sent again
        QCOMPARE(real_.api().Scalar(paymentsOfHeld), std::string("1"));
        QCOMPARE(real_.api().Scalar(paidOfHeld), std::string("200"));

        // The next paying edit, answered, is an ordinary one: it goes and books its payment.
        const OrderModel more = awaitTask(till_->submission->submitOrder(pay));
        // The request has not changed, yet this time it must be sent: the doubt about the lost
        // reply was settled by the save before, so an equal payment is a new one.
        QCOMPARE(proxy_->count("PUT /v1/orders/"), putsBefore + 2);
        QCOMPARE(more.payments.size(), 2);
        QCOMPARE(real_.api().Scalar(paidOfHeld), std::string("400"));

        // A lost reply of an edit that the server refused to book leaves nothing behind: the same
        // edit sent again reads no new payment and goes once more.
        SubmitOrderRequest tooMuch = pay;
        tooMuch.paymentMethod = PaymentMethod::Card;
        tooMuch.paidAmount = 500;  // above the 200 still owed
        // The lost reply hides the server's refusal, so the first failure has no reason. The
        // second attempt finds no new payment on the order, sends the edit again and gets the
        // refusal's text. That makes four updates in all: the lost one, the ordinary one and these
        // two.
        proxy_->dropNextReply("PUT /v1/orders/");
        QCOMPARE(failureOf(*till_, tooMuch), QStringLiteral("Order update failed"));
        QCOMPARE(failureOf(*till_, tooMuch), QStringLiteral("Order update failed: non-cash payment amount cannot exceed the remaining balance"));
        QCOMPARE(proxy_->count("PUT /v1/orders/"), putsBefore + 4);
        QCOMPARE(real_.api().Scalar(paidOfHeld), std::string("400"));
    }

    void repricingKeepsManualAndVanishedLines() {
        QVERIFY(real_.exec("UPDATE products SET deleted_at = '2024-01-01 00:00:00' WHERE id = 'p-gone';"));
        OrderItemModel stale = lineOf("p-tea", "v-tea", 250, 2);
        // An add-on the catalogue does not have, with a price of its own: re-pricing replaces the
        // unit price of 250 by 300 and leaves the 10 as it is.
        stale.kotOptions.insert(QStringLiteral("x"), 10);
        OrderItemModel manual = lineOf("p-tea", "v-tea", 999, 1);
        // The override keeps the line out of re-pricing altogether. Its name is checked as well as
        // its price, since the catalogue's "Tea" would show that the line had been touched.
        manual.manualPriceOverride = 999;
        const OrderItemModel gone = lineOf("p-gone", "v-gone", 100, 1);
        // The result has the same lines in the same order, so out[n] answers for the n-th line
        // given, and the deleted product is kept instead of dropped.
        const QList<OrderItemModel> out = awaitTask(till_->submission->resolveLatestPricedItems({stale, manual, gone}));
        QCOMPARE(out.size(), 3);
        QCOMPARE(out[0].price, 300.0);
        QCOMPARE(out[0].name, QStringLiteral("Tea"));
        QCOMPARE(out[0].variantName, std::optional<QString>(QStringLiteral("Cup")));
        QCOMPARE(out[0].lineTotal, 620.0);  // (10 + 300) × 2
        QCOMPARE(out[0].id, stale.id);
        QCOMPARE(out[1].price, 999.0);
        QCOMPARE(out[1].name, manual.name);
        QCOMPARE(out[2].price, 100.0);
        QCOMPARE(out[2].name, gone.name);
        QCOMPARE(out[2].lineTotal, 0.0);
    }

    void aResumedHeldOrderTakesItsPlaceOnItsTable() {
        awaitTask(till_->tables->refresh());
        const auto table = till_->tables->getTable(QStringLiteral("t-1"));
        QVERIFY(table);
        TableOrder draft;
        // Thirteen digits mark an order that exists only on the till; heldOrderStoreRules checks
        // that rule. The save below gives it a server id, and the held copy must move from this id
        // to that one.
        draft.id = QStringLiteral("1700000000000");
        draft.tableId = table->id;
        draft.startTime = 1700000000000;
        draft.items = {lineOf("p-tea", "v-tea", 300, 1)};
        till_->tableOrders->saveOrder(draft);
        till_->tables->addOrderToTable(table->id, draft.id);

        SubmitOrderRequest r;
        r.lines = draft.items;
        r.orderType = OrderType::DineIn;
        r.selectedTable = *table;
        const OrderModel saved = awaitTask(till_->submission->submitOrder(r));
        // Passing the draft's id and its table lets the draft be replaced. Were it left in the
        // store, the table would show one sale twice.
        awaitTask(till_->submission->syncActiveShadow(std::nullopt, saved, OrderType::DineIn, std::nullopt, 300, std::nullopt,
                                                      draft.id, *table));
        QVERIFY(!till_->tableOrders->getOrder(draft.id));
        const auto mirror = till_->tableOrders->getOrder(saved.id);
        QVERIFY(mirror);
        QCOMPARE(mirror->tableId, std::optional<QString>(QStringLiteral("t-1")));
        QVERIFY(mirror->isActive());
        QStringList onTable;
        // Looks for the two ids instead of comparing the whole list, because earlier cases may
        // have left other active orders on this table.
        for (const TableOrder& o : till_->tableOrders->getAllOrders()) {
            if (o.tableId == table->id && o.isActive()) onTable << o.id;
        }
        QVERIFY(onTable.contains(saved.id));
        QVERIFY(!onTable.contains(draft.id));

        // Checking out the held order closes it: cancelled on the server, gone from the floor.
        awaitTask(till_->submission->finalizeLocalShadow(saved.id, *table, saved.id));
        QVERIFY(!till_->tableOrders->getOrder(saved.id));
    }

    void heldOrderStoreRules() {
        // Drafts survive a refresh only while active and unknown to the server; server copies go
        // when the server stops listing them.
        TableOrderDB& store = *till_->tableOrders;
        // Three orders the server does not know, each differing in one point: the first is active
        // with an id of 13 digits, the second is completed, and the third has only 12 digits and
        // so does not count as a draft. Only the first survives the refresh.
        TableOrder draft;
        draft.id = QStringLiteral("1234567890123");
        store.saveOrder(draft);
        TableOrder done = draft;
        done.id = QStringLiteral("1234567890124");
        done.status = TableOrderStatus::Completed;
        store.saveOrder(done);
        TableOrder shortId = draft;
        shortId.id = QStringLiteral("123456789012");
        store.saveOrder(shortId);
        awaitTask(store.refresh());
        QVERIFY(store.getOrder(draft.id));
        QVERIFY(!store.getOrder(done.id));
        QVERIFY(!store.getOrder(shortId.id));
        // Closing a draft the server does not know still completes it here.
        awaitTask(store.closeOrder(draft.id));
        QCOMPARE(store.getOrder(draft.id)->status, TableOrderStatus::Completed);

        // A table falls back to its latest other active order.
        TableDB& tables = *till_->tables;
        awaitTask(tables.refresh());
        // The next check asks which order the table falls back to, so a leftover on t-1 could be
        // chosen in place of the ones made here.
        for (const TableOrder& o : store.getAllOrders()) store.deleteOrder(o.id);  // what earlier cases held
        // The start times order them: when the one from 30 leaves the table, the one from 20 takes
        // over, not the oldest from 10.
        for (const auto& [id, start] : {std::pair{"1000000000001", 10}, std::pair{"1000000000002", 20}, std::pair{"1000000000003", 30}}) {
            TableOrder o;
            o.id = QString::fromLatin1(id);
            o.tableId = QStringLiteral("t-1");
            o.startTime = start;
            store.saveOrder(o);
        }
        tables.removeOrderFromTable(QStringLiteral("t-1"), QStringLiteral("1000000000003"));
        QCOMPARE(tables.getTable(QStringLiteral("t-1"))->currentOrderId, std::optional<QString>(QStringLiteral("1000000000002")));
        QCOMPARE(tables.getTable(QStringLiteral("t-1"))->status, TableStatus::Occupied);
        for (const char* id : {"1000000000001", "1000000000002", "1000000000003"}) store.deleteOrder(QString::fromLatin1(id));
        // With no order left in the store, removing an id the table never had still works out its
        // state anew and leaves it free.
        tables.removeOrderFromTable(QStringLiteral("t-1"), QStringLiteral("x"));
        QVERIFY(!tables.getTable(QStringLiteral("t-1"))->currentOrderId);
        QCOMPARE(tables.getTable(QStringLiteral("t-1"))->status, TableStatus::Available);

        // Readers.
        const RestaurantTable t = RestaurantTable::fromMap(QJsonObject{{QStringLiteral("posX"), 3}, {QStringLiteral("status"), QStringLiteral("dirty")}});
        QCOMPARE(t.x, 3.0);
        QCOMPARE(t.status, TableStatus::Available);
        QVERIFY(t.isActive);
        QCOMPARE(t.shape, QStringLiteral("rect"));
        QVERIFY_THROWS_EXCEPTION(JsonReadError, RestaurantTable::fromMap(QJsonObject{{QStringLiteral("capacity"), QStringLiteral("4")}}));
        RestaurantTable unnamed;
        unnamed.tableNumber = QStringLiteral(" 7 ");
        QCOMPARE(unnamed.toMap().value(QStringLiteral("name")).toString(), QStringLiteral("7"));
    }

    // The service goes with its sale context (at sign-out) while a step of it is out: the step
    // still ends, the server keeps what it took, and nothing of the gone service is touched (the
    // sanitizer's check).
    void aSaveWhoseServiceGoesEndsWithoutIt_data() {
        // The second column is the number of creates and updates the step must still have sent
        // after its service is gone: one for a save, none for re-pricing and for the held copy.
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("orderWrites");
        QTest::newRow("create") << QStringLiteral("create") << 1;
        QTest::newRow("edit") << QStringLiteral("edit") << 1;
        QTest::newRow("re-pricing") << QStringLiteral("reprice") << 0;
        QTest::newRow("held copy") << QStringLiteral("shadow") << 0;
    }
    void aSaveWhoseServiceGoesEndsWithoutIt() {
        QFETCH(QString, step);
        QFETCH(int, orderWrites);
        SubmitOrderRequest r;
        r.orderType = OrderType::Takeaway;
        r.lines = {lineOf("p-tea", "v-tea", 300, 1)};
        // The edit needs an order to change and the held copy needs a saved one. Both are made
        // before the writes are counted, so they do not add to the step's own.
        if (step == QLatin1String("edit")) r.apiOrderId = awaitTask(till_->submission->submitOrder(r)).id;
        const OrderModel saved = step == QLatin1String("shadow") ? awaitTask(till_->submission->submitOrder(r)) : OrderModel{};
        const int writesBefore = posts() + proxy_->count("PUT /v1/orders/");
        bool ended = false;
        // The task is taken by value so that this coroutine's frame owns it while it runs. The
        // step may end with a result or an exception, and either sets the flag; the flag is a
        // reference, so it must outlive the task.
        auto run = [](QCoro::Task<void> task, bool& done) -> QCoro::Task<void> {
            try {
                co_await std::move(task);
            } catch (const std::exception&) {
            }
            done = true;
        };
        // Drops a task's result, so that steps with different result types fit the one variable
        // below.
        auto asVoid = [](auto task) -> QCoro::Task<void> { co_await std::move(task); };
        // QCoro tasks start at once and run to their first suspension, so the step is already
        // under way when this returns.
        QCoro::Task<void> running = [&]() -> QCoro::Task<void> {
            if (step == QLatin1String("reprice")) return asVoid(till_->submission->resolveLatestPricedItems(r.lines));
            if (step == QLatin1String("shadow"))
                return till_->submission->syncActiveShadow(std::nullopt, saved, OrderType::Takeaway, std::nullopt, 300);
            return asVoid(till_->submission->submitOrder(r));
        }();
        QCoro::Task<void> watching = run(std::move(running), ended);
        // Destroys the service while the step is suspended; what runs after this point may use
        // only what the coroutine holds itself.
        till_->submission.reset();
        // Running the event loop is what lets the step go on. The ten seconds are well above the
        // till's request timeout of 1.5, so a step that waits on a request has time to end.
        QVERIFY(QTest::qWaitFor([&] { return ended; }, 10000));
        QCOMPARE(posts() + proxy_->count("PUT /v1/orders/") - writesBefore, orderWrites);
        // The till needs a service again for the cases that follow, and the save after it shows
        // that the lost one left nothing in the way.
        till_->makeSubmission();
        QCOMPARE(failureOf(*till_, r), QStringLiteral("<saved>"));  // the next one saves as ever
    }

    // Whole carts as the till builds them from the server's own products (variants, add-ons on
    // lines of several units, order discounts, both tax methods, two taxes on a line and two rates
    // in a cart, tax that falls on half a minor unit, the till's rounding, carts that come to
    // nothing): the checkout's total is the server's grand total and the receipt's; the tax rows
    // of the checkout and the receipt are the server's and add up to the tax total; a cart held at
    // a table and reopened from the server's record shows the same total and checks out paid in
    // full; the same cart taken as an online order is accepted at the total it was offered at.
    void wholeCartsAgree_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("cart");  // product[/variant]*units[+addon...] ... separated by blanks
        QTest::addColumn<double>("discount");
        QTest::addColumn<bool>("rounding");
        QTest::addColumn<double>("expected");  // the grand total, worked by hand
        QTest::addColumn<double>("tax");
        // 1.50 + 2.30 + 1.50 at 15 % VAT and 5 % service: 0.30 + 0.46 + 0.30 of tax, each split
        // 23/7, 35/11, 23/7 (the VAT share of 0.30 is 22.5, taken up).
        QTest::newRow("two taxes, exclusive") << "exclusive" << "cola*1 roll*1 crisps*1" << 0.0 << false << 636.0 << 106.0;
        // The prices contain 20 %, so the total stays 530 and the tax is a sixth of each line: 25
        // + 38 (from 38.33) + 25 = 88.
        QTest::newRow("two taxes, inclusive") << "inclusive" << "cola*1 roll*1 crisps*1" << 0.0 << false << 530.0 << 88.0;
        // 10.00 with a 2.00 add-on at 5 %: the add-on bears its tax too.
        QTest::newRow("add-on, exclusive") << "exclusive" << "meal*1+extra" << 0.0 << false << 1260.0 << 60.0;
        // The add-on is per unit: 3 × (1000 + 200) = 3600 with 180 of tax, and two colas at 300
        // with 60.
        QTest::newRow("add-on on 3 units, two rates, exclusive")
            << "exclusive" << "meal*3+extra cola*2" << 0.0 << false << 3780.0 + 360 << 240.0;
        // The tax is taken out of each line at its own rate: 3600 × 5 / 105 = 171.43 gives 171,
        // and 300 / 6 gives 50.
        QTest::newRow("add-on on 3 units, two rates, inclusive")
            << "inclusive" << "meal*3+extra cola*2" << 0.0 << false << 3600.0 + 300 << 171.0 + 50;
        // (10.00 + 2.00 + 0.35) × 2 = 24.70 at 5 %: 123.5, taken up to 1.24.
        QTest::newRow("two add-ons on 2 units, half up") << "exclusive" << "meal*2+extra+sauce" << 0.0 << false << 2594.0 << 124.0;
        // The discount comes off the total only. The tax stays at 280 + 46 = 326, worked on the
        // full prices of the lines.
        QTest::newRow("variant and discount, exclusive")
            << "exclusive" << "mug/big*2 roll*1" << 125.0 << false << 1400.0 + 280 + 230 + 46 - 125 << 326.0;
        QTest::newRow("variant and discount, inclusive")
            << "inclusive" << "mug/big*2 roll*1" << 125.0 << false << 1400.0 + 230 - 125 << 233.0 + 38;
        // 10.10 at 5 % is 0.505 of tax: 0.51; three of them 1.515: 1.52 (one line, taxed whole).
        QTest::newRow("half a minor unit, one") << "exclusive" << "bun*1" << 0.0 << false << 1061.0 << 51.0;
        // Rounding each bun by itself would give 3 × 51 = 153 of tax, one unit too many.
        QTest::newRow("half a minor unit, three") << "exclusive" << "bun*3" << 0.0 << false << 3182.0 << 152.0;
        QTest::newRow("half a minor unit, inclusive") << "inclusive" << "bun*1" << 0.0 << false << 1010.0 << 48.0;
        // 4.56 rounded down to 4.00.
        QTest::newRow("rounded down by the till") << "exclusive" << "roll*1 crisps*1" << 0.0 << true << 400.0 << 76.0;
        // The meal with sauce and the mug make 1535, cut to 1500. The tax is that of the lines
        // before rounding: 1035 × 5 / 105 gives 49 and 500 / 6 gives 83.
        QTest::newRow("rounded down, inclusive") << "inclusive" << "meal*1+sauce mug*1" << 0.0 << true << 1500.0 << 49.0 + 83;
        QTest::newRow("discount on three units") << "exclusive" << "cola*3" << 45.0 << false << 495.0 << 90.0;
        // Four lines rounded one by one: 2070 and 2020 at 5 % contain 98.57 and 96.19, so 99 and
        // 96; 500 and 600 at 20 % contain 83 and 100.
        QTest::newRow("many lines, inclusive")
            << "inclusive" << "meal*2+sauce bun*2 mug*1 crisps*4" << 0.0 << false << 5190.0 << 99.0 + 96 + 83 + 100;
        QTest::newRow("comped") << "exclusive" << "sample*2" << 0.0 << false << 0.0 << 0.0;
        // The discount equals the price with its tax, 150 + 30. Nothing is left to pay, yet the
        // tax of 30 is still reported.
        QTest::newRow("fully discounted") << "exclusive" << "cola*1" << 180.0 << false << 0.0 << 30.0;
        QTest::newRow("fully discounted, inclusive") << "inclusive" << "cola*1" << 150.0 << false << 0.0 << 25.0;
    }
    void wholeCartsAgree() {
        QFETCH(QString, method);
        QFETCH(QString, cart);
        QFETCH(double, discount);
        QFETCH(bool, rounding);
        QFETCH(double, expected);
        QFETCH(double, tax);
        const bool inclusive = method == QStringLiteral("inclusive");
        // The server and the till each keep a tax method of their own, so it is written to both;
        // with only one changed, the totals would be worked by different rules.
        QVERIFY(real_.exec("INSERT OR REPLACE INTO configs (key, value) VALUES ('tax_method', '" + method.toStdString() + "');"));
        till_->configs->put(QStringLiteral("tax_method"), method);
        till_->configs->put(QStringLiteral("enable_tax"), QStringLiteral("true"));
        // The till's taxes as the server lists them.
        PosTaxes taxCatalogue(*till_->server, *till_->taxes);
        QCOMPARE(awaitTask(taxCatalogue.listTaxes()).size(), 3);
        QCOMPARE(awaitTask(taxCatalogue.listTaxGroups()).size(), 2);
        // Read after both lists have been fetched, because the tax service was given the same
        // TaxConfigs that the rules come from.
        const PricingRules rules = pricingRulesOf(*till_->taxes);

        // The cart, built as the sale screen builds it.
        QList<OrderItemModel> lines;
        // Cut from the outside in: "meal*2+extra+sauce" gives the add-ons extra and sauce, then
        // the quantity 2, then the product meal. A variant stays part of the key, so "mug/big"
        // finds its id in ids_ while "mug" finds the product.
        for (const QString& entry : cart.split(QLatin1Char(' '))) {
            const QStringList parts = entry.split(QLatin1Char('+'));
            const QStringList units = parts[0].split(QLatin1Char('*'));
            const QStringList names = units[0].split(QLatin1Char('/'));
            const std::optional<POSProduct> product = awaitTask(till_->products->getProduct(ids_.value(names[0])));
            QVERIFY2(product, qPrintable(names[0]));
            std::optional<POSProductVariant> variant;
            for (const POSProductVariant& v : product->productVariants) {
                if (names.size() > 1 && v.id == ids_.value(units[0])) variant = v;
            }
            // A variant that is named but not among the product's own fails here, before the cart
            // could be priced without it.
            QCOMPARE(variant.has_value(), names.size() > 1);
            // Starting from an empty cart gives one fresh line, whose quantity and add-ons are
            // then set directly.
            QList<OrderItemModel> one = calculateOrder({}, *product, variant, rules);
            one[0].quantity = units[1].toDouble();
            for (qsizetype i = 1; i < parts.size(); ++i) {
                const QString key = names[0] + QLatin1Char('+') + parts[i];
                one[0].kotOptions.insert(ids_.value(key), addonPrice_.value(key));  // per unit, as the picker sets it
                one[0].kotOptionNames.insert(ids_.value(key), parts[i]);
            }
            lines << one[0];
        }
        // When switched on, the step is 100 minor units: roll and crisps come to 456 and are cut
        // to 400. The same rounding is used again for the held and reopened copies, which would
        // otherwise differ by the part cut off.
        const OrderRounding roundTo{rounding, 100};
        const CheckoutSums sums = checkoutSums(lines, inclusive);
        const OrderTotals till = checkoutTotals(sums, discount, roundTo);
        QCOMPARE(till.total, expected);
        QCOMPARE(sums.tax, tax);
        // Limits the discount to what the cart costs, so that the server is never sent more than
        // there is to take off.
        const double capped = cappedDiscount(discount, sums.gross());
        // The cafeteria's figure is compared before rounding, so it is set against the plain gross
        // less the discount and not against the checkout's total.
        QCOMPARE(CafeteriaTotals::of(lines, discount, inclusive).netPayable, sums.gross() - capped);

        // Held at a table of its own, unpaid: the server's figures are the till's.
        RestaurantTable table;
        table.id = QStringLiteral("t-cart-%1").arg(++cartTables_);
        QVERIFY(real_.exec("INSERT INTO tables (id, license_id, table_number, capacity, status, is_active) VALUES ('" +
                           table.id.toStdString() + "', 42, '" + table.id.toStdString() + "', 4, 'available', 1);"));
        SubmitOrderRequest held;
        held.orderType = OrderType::DineIn;
        held.selectedTable = table;
        held.lines = lines;
        // The server gets the discount already capped and the rounding the till worked out, and
        // must arrive at the same total and tax from them.
        held.discount = capped;
        held.roundingAmount = till.rounding;
        const OrderModel saved = awaitTask(till_->submission->submitOrder(held));
        QCOMPARE(saved.grandTotalAmount, till.total);
        QCOMPARE(saved.taxAmount, sums.tax);
        QCOMPARE(saved.status, QStringLiteral("open"));
        QCOMPARE(saved.paymentStatus, QStringLiteral("unpaid"));

        // The tax rows the checkout shows and the receipt prints are the server's, and add up.
        const QMap<QString, qint64> stored = storedTaxRows(saved.id);
        // Amounts are added up for each name and rate, the same grouping as in storedTaxRows.
        // Comparing whole maps also catches a row that one side has and the other lacks.
        QMap<QString, qint64> shown, printed;
        double shownSum = 0;
        for (const CheckoutTaxLine& row : checkoutTaxLines(lines, inclusive)) {
            shown[QStringLiteral("%1 %2").arg(row.name).arg(row.rate)] += qint64(row.amount);
            shownSum += row.amount;
        }
        for (const TaxBreakdownLine& row : ReceiptController::breakdownFromItems(lines, inclusive))
            printed[QStringLiteral("%1 %2").arg(row.taxName).arg(row.rate)] += qint64(row.amount);
        QCOMPARE(shown, stored);
        QCOMPARE(printed, stored);
        QCOMPARE(shownSum, sums.tax);

        // The receipt as the checkout prints it: its tax rows add up to the tax, its net total is
        // the server's grand total.
        BillCalculation bill;
        bill.breakdown = ReceiptController::breakdownFromItems(lines, inclusive);
        bill.subtotal = till.subtotal;
        bill.taxTotal = till.tax;
        bill.discount = capped;
        bill.rounding = till.rounding;
        bill.netTotal = till.total;
        // Goes back from the printed text to minor units: it takes the part before the first
        // blank, which leaves out anything after the number, and parses it with 100 units to the
        // whole.
        auto printedAmount = [](const QString& value) {
            return double(parseDisplayAmountToMinorUnits(value.section(QLatin1Char(' '), 0, 0), 100));
        };
        auto checkReceipt = [&](const BillCalculation& b, const char* which) {
            double rows = 0, net = -1;
            // Adds up the tax rows as printed, so a row that lost something in formatting is
            // caught too. The net starts at -1 so that a receipt without a net total fails even
            // for a cart that comes to 0.
            for (const receipt_blocks::TotalsEntry& e : ReceiptController::billCalculationEntries(b)) {
                if (e.wordKey == QStringLiteral("tax")) rows += printedAmount(e.value);
                if (e.wordKey == QStringLiteral("netTotal")) net = printedAmount(e.value);
            }
            QVERIFY2(rows == sums.tax, which);
            QVERIFY2(net == saved.grandTotalAmount, which);
        };
        checkReceipt(bill, "checkout receipt");

        // The held copy on the table, read again from the server's active orders.
        awaitTask(till_->tableOrders->refresh());
        const std::optional<TableOrder> onTable = till_->tableOrders->getOrder(saved.id);
        QVERIFY(onTable);
        QCOMPARE(onTable->tableId, std::optional<QString>(table.id));
        QCOMPARE(onTable->total, till.total);
        // The stored total could be right while the lines are not, so it is worked out once more
        // from the held copy's own lines and discount.
        QCOMPARE(checkoutTotals(checkoutSums(onTable->items, inclusive), onTable->discount, roundTo).total, till.total);

        // Reopened from the server's record: the same totals, the saved order's receipt too.
        const std::optional<OrderModel> reopened = awaitTask(till_->orders->getOrder(saved.id));
        QVERIFY(reopened);
        const CheckoutSums again = checkoutSums(reopened->items, inclusive);
        const OrderTotals reopenedTotals = checkoutTotals(again, reopened->discountAmount, roundTo);
        QCOMPARE(reopenedTotals.total, till.total);
        QCOMPARE(again.tax, sums.tax);
        const SavedOrderReceipt savedReceipt = SavedOrderReceipt::ofOrder(*reopened, OrderType::DineIn);
        QCOMPARE(savedReceipt.netPayable, till.total);
        BillCalculation savedBill;
        // This receipt is made from the saved record alone. It goes through the same check as the
        // checkout's, so a reprint must show the same tax and net total.
        savedBill.breakdown = ReceiptController::breakdownFromItems(savedReceipt.lines, inclusive);
        savedBill.subtotal = savedReceipt.subtotal;
        savedBill.taxTotal = savedReceipt.tax;
        savedBill.discount = savedReceipt.discount;
        savedBill.netTotal = savedReceipt.netPayable;
        checkReceipt(savedBill, "saved order receipt");

        // Checked out in full from the reopened order: paid, completed, the table free again.
        SubmitOrderRequest pay = held;
        // The id makes this an edit of the held order, so it stays one order with one table.
        // Lines, discount and rounding come from the reopened record and not from the cart above,
        // as they would for a cashier who opens the table again.
        pay.apiOrderId = saved.id;
        pay.lines = reopened->items;
        pay.discount = cappedDiscount(reopened->discountAmount, again.gross());
        pay.roundingAmount = reopenedTotals.rounding;
        pay.paymentMethod = PaymentMethod::Cash;
        pay.paidAmount = reopenedTotals.total;
        // More is handed over than is owed, so the order must come out paid at its total and not
        // at the tendered amount.
        pay.tenderAmount = reopenedTotals.total + 1000;
        const OrderModel paid = awaitTask(till_->submission->submitOrder(pay));
        QCOMPARE(paid.grandTotalAmount, till.total);
        QCOMPARE(paid.status, QStringLiteral("completed"));  // a cart of nothing is completed as well
        if (till.total > 0) QCOMPARE(paid.paymentStatus, QStringLiteral("paid"));
        // Read from the server's own table, since paying is what frees it there.
        QCOMPARE(real_.api().Scalar("SELECT status FROM tables WHERE id = '" + table.id.toStdString() + "'"), std::string("available"));

        // Taken as an online order at the till's total: accepted, and the server's total is the same.
        if (discount > 0 || rounding) return;  // online orders carry neither
        OnlineOrder online;
        // A fresh id for each row, so that no online order is taken for one accepted before.
        online.onlineOrderId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        online.totalMinor = qint64(till.total);
        for (const OrderItemModel& line : lines) {
            OnlineOrderItem item;
            item.productId = line.productId;
            item.variantId = line.variantId;
            item.quantity = qint64(line.quantity);
            // An online line has one price that covers its add-ons as well: the meal with the
            // extra goes at 1000 + 200 = 1200 per unit when prices are exclusive. With inclusive
            // prices the sum may carry a tiny fraction from the split tax, hence the rounding.
            item.unitPriceMinor = qint64(std::llround(serverUnitPrice(line, inclusive) + line.kotOptionsTotal()));
            for (auto it = line.kotOptions.constBegin(); it != line.kotOptions.constEnd(); ++it) {
                item.addons << QJsonObject{{QStringLiteral("id"), it.key()}, {QStringLiteral("priceMinor"), it.value()}};
            }
            online.items << item;
        }
        const QJsonObject body = PosOnlineOrders::acceptBody(online, QStringLiteral("cashier-1"), shift_);
        // Sent straight through the order store and not the submission service, since the body is
        // already complete. The lines are taxed by the server itself, so the equal tax below is
        // its own result.
        const OrderModel accepted = awaitTask(till_->orders->createOrder(body));
        QVERIFY(PosOnlineOrders::sameTotal(qint64(accepted.grandTotalAmount), 100, online.totalMinor, 100));
        QCOMPARE(accepted.taxAmount, sums.tax);
    }
};

// A guiless application is enough: the tasks need its event loop for the network, but no display.
QTEST_GUILESS_MAIN(OrderSubmissionTest)
#include "order_submission_test.moc"
