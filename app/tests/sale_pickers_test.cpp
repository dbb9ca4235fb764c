// The table, customer and delivery-person pickers of the sale flow against the real local
// server: how busy each table shows, what closing and clearing hand back, the customer search
// and the short add-customer form, and a shop without drivers.
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include "components/common/modal_sheet.h"
#include "screens/billing/pickers/add_customer_dialog.h"
#include "screens/billing/pickers/delivery_checkout_dialog.h"
#include "screens/billing/pickers/select_customer.h"
#include "screens/billing/pickers/table_select.h"
#include "support/sale_till.h"
#include "theme/theme.h"

using namespace kelvora::app;
using namespace kelvora::app::test;

namespace {

// The ids and the price of 300 match the product and variant rows that initTestCase inserts, so
// the server knows what a held order refers to.
OrderItemModel teaLine() {
    OrderItemModel l = OrderItemModel::fromProduct({}, QStringLiteral("Tea"), QStringLiteral("p-tea"), {}, QStringLiteral("unit"),
                                                   300, 0, QStringLiteral("v-tea"));
    return l;
}

}  // namespace

// Qt Test runs the slots in the order they are declared, and they share one server, one till and
// one window. Rows written by one slot stay for the later ones: the orders held in the first test
// are still in the database when the fresh till reads the floor.
class SalePickersTest : public QObject {
    Q_OBJECT

    RealPosServer real_;
    // Members are destroyed in reverse order, so the window and the sheets parented to it go
    // before the till whose objects were handed to them, and the server goes last.
    std::unique_ptr<SaleTill> till_;
    std::unique_ptr<QWidget> window_;

    // Puts a one-line dine-in order on a table. The table is looked up in what the till has
    // already loaded, so the tables must have been refreshed first. A failed QVERIFY returns from
    // this helper alone; the calling test carries on.
    void hold(const char* tableId) {
        SubmitOrderRequest r{std::nullopt, {teaLine()}, OrderType::DineIn};
        r.selectedTable = till_->tables->getTable(QString::fromLatin1(tableId));
        QVERIFY(r.selectedTable);
        awaitTask(till_->submission->submitOrder(r));
    }

  private slots:
    // Runs once, and a failure here skips the tests. The server has to be up before the rows go in
    // and before a till can sign in. The second cashier is for the separate till of
    // aFreshTillListsTheFloor.
    void initTestCase() {
        std::string why;
        QVERIFY2(real_.start(kSaleCatalog, kSaleRoleDefaults,
                             {{"cashier-1", "Ana", "cashier", kSalePin}, {"cashier-2", "Bea", "cashier", kSalePin}}, {}, &why),
                 why.c_str());
        // The floor is uneven on purpose: the section with display order 0 holds four tables in
        // three different states, while the patio has none, which gives the empty-section message
        // something to show.
        QVERIFY(real_.exec(
            "INSERT INTO products (id, license_id, name, base_price) VALUES ('p-tea', 42, 'Tea', 300);"
            "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default) VALUES"
            " ('v-tea', 42, 'p-tea', 'Cup', 300, 100, 1);"
            "INSERT INTO table_sections (id, license_id, name, is_active, display_order) VALUES"
            " ('s-main', 42, 'Main', 1, 0), ('s-patio', 42, 'Patio', 1, 1);"
            "INSERT INTO tables (id, license_id, section_id, table_number, capacity, status, is_active) VALUES"
            " ('t-1', 42, 's-main', '1', 4, 'available', 1), ('t-2', 42, 's-main', '2', 4, 'reserved', 1),"
            " ('t-3', 42, 's-main', '3', 2, 'available', 1), ('t-4', 42, 's-main', '4', 2, 'cleaning', 1);"));
        till_ = std::make_unique<SaleTill>(real_.origin(), real_.origin());
        till_->signIn(QStringLiteral("cashier-1"));
        window_ = std::make_unique<QWidget>();
        window_->resize(1280, 820);
        window_->show();
    }
    // Runs after each test, including one that failed midway, so a sheet left open cannot be found
    // by the next test. The short wait turns the event loop for work that closing has queued.
    void cleanup() {
        for (ModalSheet* s : window_->findChildren<ModalSheet*>()) s->close();
        QTest::qWait(20);
    }

    void tablesShowHowBusyTheyAre() {
        awaitTask(till_->tables->refresh());
        hold("t-1");
        hold("t-1");
        hold("t-2");
        // The holds went in through the submission, so the order list is read again before the
        // picker counts from it.
        awaitTask(till_->tableOrders->refresh());
        // The reservation stands beside the held order (a hold occupies its table on the server).
        QVERIFY(real_.exec("UPDATE tables SET status = 'reserved' WHERE id = 't-2';"));
        // With the status back to available and no current order, the label "2 ORDERS" expected
        // for t-1 can come only from the order list, not from the table row.
        QVERIFY(real_.exec("UPDATE tables SET status = 'available', current_order_id = NULL WHERE id = 't-1';"));
        // The two updates above went straight to the database, so the till has to fetch the tables
        // again to see them.
        awaitTask(till_->tables->refresh());
        int calls = 0;
        ModalSheet* sheet = selectTable(window_.get(), *till_->tables, *till_->tableOrders, [&](auto) { ++calls; });
        auto* picker = sheet->findChild<TableSelect*>();
        QCOMPARE(picker->shownSection(), QStringLiteral("s-main"));
        QCOMPARE(picker->sectionChips().size(), 2);
        struct Want {
            const char* id;
            const char* label;
            QColor colour;
        };
        // Label and colour are decided separately. t-2 counts its one held order in the label but
        // has another colour than t-1, because it is also reserved; t-4 reads CLEANING yet shares
        // its colour with the available t-3.
        for (const Want& w : {Want{"t-1", "2 ORDERS", QColor(0xE5, 0x39, 0x35)}, Want{"t-2", "1 ORDER", QColor(0xFB, 0x8C, 0x00)},
                              Want{"t-3", "AVAILABLE", QColor(0x43, 0xA0, 0x47)}, Want{"t-4", "CLEANING", QColor(0x43, 0xA0, 0x47)}}) {
            QCOMPARE(picker->cellLabel(QString::fromLatin1(w.id)), QString::fromLatin1(w.label));
            QCOMPARE(picker->cellColor(QString::fromLatin1(w.id)), w.colour);
        }
        // The other section has no tables.
        picker->sectionChips().last()->click();
        QCOMPARE(picker->message(), QStringLiteral("No tables in this section"));
        // The close button keeps the caller's table.
        QPointer<ModalSheet> guard(sheet);
        picker->closeButton()->click();
        // Closing may already have deleted the sheet, in which case the guard is null; otherwise
        // it must at least be on its way out.
        QVERIFY(!guard || guard->isClosing());
        QCOMPARE(calls, 0);
    }

    // On a fresh start nothing has read the floor yet (the Tables tab was never opened): the
    // picker reads it itself and lists the sections and tables.
    void aFreshTillListsTheFloor() {
        SaleTill fresh(real_.origin(), real_.origin());
        fresh.signIn(QStringLiteral("cashier-2"));
        // The precondition of the test: had this till read the sections already, the picker's own
        // loading would not be exercised.
        QVERIFY(fresh.tables->getAllSections().isEmpty());
        std::optional<RestaurantTable> got;
        ModalSheet* sheet = selectTable(window_.get(), *fresh.tables, *fresh.tableOrders, [&](auto t) { got = t; });
        auto* picker = sheet->findChild<TableSelect*>();
        // Checked before the event loop turns again, so the server's answer cannot have been
        // handled yet.
        QCOMPARE(picker->message(), QStringLiteral("Loading tables\u2026"));
        QTRY_VERIFY(!picker->isLoading());
        QCOMPARE(picker->message(), QString());
        QCOMPARE(picker->sectionChips().size(), 2);
        QCOMPARE(picker->shownSection(), QStringLiteral("s-main"));
        // The cell must exist before it is clicked, since the click is sent to this very pointer.
        QVERIFY(picker->cell(QStringLiteral("t-3")));
        QTest::mouseClick(picker->cell(QStringLiteral("t-3")), Qt::LeftButton);
        QVERIFY(got);
        QCOMPARE(got->id, QStringLiteral("t-3"));
    }

    void clearDropsAndATapChooses() {
        awaitTask(till_->tables->refresh());
        // Two levels tell three outcomes apart: outer empty means the callback never ran, inner
        // empty means it ran with no table (Clear), and a full value is the chosen table.
        std::optional<std::optional<RestaurantTable>> got;
        ModalSheet* sheet = selectTable(window_.get(), *till_->tables, *till_->tableOrders, [&](auto t) { got = t; });
        sheet->findChild<TableSelect*>()->clearButton()->click();
        QVERIFY(got && !*got);
        // Without the reset, a callback that failed to run would leave the earlier result in place
        // to be judged.
        got.reset();
        sheet = selectTable(window_.get(), *till_->tables, *till_->tableOrders, [&](auto t) { got = t; });
        sheet->findChild<TableSelect*>()->cell(QStringLiteral("t-3"))->click();
        QVERIFY(got && *got);
        QCOMPARE((*got)->id, QStringLiteral("t-3"));
        // Escape on the barrier closes without a call.
        got.reset();
        sheet = selectTable(window_.get(), *till_->tables, *till_->tableOrders, [&](auto t) { got = t; });
        sheet->dismissByUser();
        QVERIFY(!got);
    }

    void customerSearchAndAdd() {
        // Mona's id is kept to be passed as the current choice below. Her name contains markup
        // characters, which must come back unchanged in the search results.
        const QString mona = *awaitTask(till_->customers->addCustomer(
                                   QJsonObject{{"name", "Mona <i>"}, {"phone", "0502 1234"}, {"email", "mona.shop@example.com"}}))
                                  .id;
        awaitTask(till_->customers->addCustomer(QJsonObject{{"name", "Karim"}, {"phone", "0555"}, {"email", "k@x.io"}}));
        QList<POSCustomer> picked;
        ModalSheet* sheet = selectCustomer(window_.get(), till_->caches->cache(), till_->customers.get(),
                                           [&](POSCustomer c, ModalSheet*) { picked << c; }, mona);
        auto* picker = sheet->findChild<SelectCustomer*>();
        QVERIFY(QTest::qWaitFor([&] { return !picker->isLoading(); }, 5000));
        QCOMPARE(picker->filtered().size(), 2);
        for (int row = 0; row < picker->list()->count(); ++row) {
            const QString shown = picker->list()->item(row)->text();
            // Compares two truth values for each row: the tick has to be on Mona's row and missing
            // from Karim's.
            QCOMPARE(shown.contains(QStringLiteral("\u2714")), shown.contains(QStringLiteral("Mona")));
        }
        const auto names = [&] {
            QStringList out;
            for (const POSCustomer& c : picker->filtered()) out << c.fullName;
            return out;
        };
        // The spaces around the query are ignored, and "0502" is found in the phone "0502 1234"
        // but not in "0555". The names are read right after setText, so the filter has to be
        // applied at once.
        picker->searchField()->setText(QStringLiteral("  0502 "));
        QCOMPARE(names(), QStringList{QStringLiteral("Mona <i>")});
        picker->searchField()->setText(QStringLiteral("SHOP@EXAMPLE"));
        QCOMPARE(names(), QStringList{QStringLiteral("Mona <i>")});
        picker->searchField()->setText(QStringLiteral("055"));
        QCOMPARE(names(), QStringList{QStringLiteral("Karim")});
        picker->searchField()->setText(QString());
        QCOMPARE(names().size(), 2);
        // The index counts in the list as currently filtered; the field was just emptied, so 1 is
        // the second of both customers.
        picker->pick(1);
        QCOMPARE(picked.size(), 1);

        // "Add": the short form; the new customer is chosen at once.
        picker->addButton()->click();
        auto* form = window_->findChild<AddCustomerForm*>();
        QVERIFY(form);
        // Saving with the fields still empty must stop at the name check and show its message.
        form->saveButton()->click();
        QCOMPARE(form->errorText(), QStringLiteral("Enter the customer's name."));
        form->nameField()->setText(QStringLiteral("Sara"));
        form->phoneField()->setText(QStringLiteral("0777"));
        form->saveButton()->click();
        // The new customer goes to the server first, so the callback comes later; two counts the
        // row picked above plus this one.
        QVERIFY(QTest::qWaitFor([&] { return picked.size() == 2; }, 5000));
        QCOMPARE(picked.last().fullName, QStringLiteral("Sara"));
        QVERIFY(picked.last().id && !picked.last().id->isEmpty());
        QCOMPARE(picker->filtered().size(), 2);  // the list is not reloaded
    }

    void noDriversLeavesOnlyCancel() {
        int saves = 0;
        // Both callbacks raise the same counter, so a single zero shows that neither way of saving
        // went through.
        ModalSheet* sheet = showDeliveryCheckoutDialog(window_.get(), *till_->staff, [&](AppUser) { ++saves; },
                                                       [&](AppUser) { ++saves; });
        auto* dialog = sheet->findChild<DeliveryCheckoutDialog*>();
        QVERIFY(QTest::qWaitFor([&] { return !dialog->isLoading(); }, 5000));
        QCOMPARE(dialog->emptyText(), QStringLiteral("No active drivers found"));
        QVERIFY(!dialog->saveButton()->isEnabled());
        QVERIFY(!dialog->printAndSaveButton()->isEnabled());
        // A click on a disabled button does nothing, so the callback must stay uncalled.
        dialog->saveButton()->click();
        QCOMPARE(saves, 0);
        QPointer<ModalSheet> guard(sheet);
        dialog->cancelButton()->click();
        QVERIFY(!guard || guard->isClosing());
    }
};

QTEST_MAIN(SalePickersTest)
#include "sale_pickers_test.moc"
