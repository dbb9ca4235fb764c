// The Tables tab against the real local server: the cards (chairs, chips, colours), the grid's
// columns, the table panel (its status actions, new orders, opening and closing orders), the
// table right, the layout dialogs and the section selection.
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QVBoxLayout>
#include <QtTest>

#include "await_task.h"
#include "components/common/glossy_button.h"
#include "components/common/toast.h"
#include "screens/tables/layout_dialogs.h"
#include "screens/tables/section_chip.h"
#include "screens/tables/table_card.h"
#include "screens/tables/table_management.h"
#include "services/pos_shifts.h"
#include "support/floor_fixture.h"
#include "support/real_pos_server.h"
#include "utils/table_permissions.h"

using namespace kelvora::app;
using namespace kelvora::app::test;

namespace {

// Builds a table in memory only, with an id such as "t-A". The id is not that of a saved table,
// even when the number matches one.
RestaurantTable tableOf(const char* number, qint64 capacity, TableStatus status = TableStatus::Available,
                        std::optional<QString> currentOrder = std::nullopt) {
    RestaurantTable t;
    t.id = QStringLiteral("t-") + QString::fromLatin1(number);
    t.tableNumber = QString::fromLatin1(number);
    t.capacity = capacity;
    t.status = status;
    t.currentOrderId = std::move(currentOrder);
    return t;
}

// The same cashier as the signed-in one with other permissions. An empty list holds no entry of
// the user's own, and the cases below expect the table right to be granted then.
AppUser staffWith(QList<UserPermission> permissions) {
    AppUser u;
    u.id = QStringLiteral("cashier-1");
    u.name = QStringLiteral("Ana");
    u.permissions = std::move(permissions);
    return u;
}

}  // namespace

// One server, one login and one shift serve all the slots, and what a slot saves stays for the
// next. The slots therefore keep to their own tables: 3 and 4 for new orders, 5 for closing, 6 for
// short ids, while layoutDialogs adds 8 and deletes it again. Qt Test runs the slots in the order
// they are declared. The members are destroyed in reverse order, so the window goes before the
// clients its screen refers to, and those go before the server.
class TableManagementTest : public QObject {
    Q_OBJECT

    RealPosServer real_;
    std::unique_ptr<FloorClients> till_;
    // The login's session, kept so that init can put it back after a slot has changed or cleared
    // it.
    std::optional<AuthSession> session_;
    // The open shift's id, which createOrder writes into the order and its payment.
    QString shift_;
    QString hall_, terrace_;
    // What the screen passed on to billing: local drafts in this list, server orders in the next.
    // A test tells the two paths apart by which list grew.
    QList<TableOrder> handedDrafts_;
    QList<OrderModel> handedOrders_;
    // Owns the screen through its layout. The QPointer below turns null when the window is
    // deleted.
    std::unique_ptr<QWidget> window_;
    QPointer<TableManagement> screen_;

    // Looks the id up in the store, because the tables are saved without one; an unknown number
    // gives an empty string.
    QString tableId(const QString& number) {
        for (const RestaurantTable& t : till_->tables->getAllTables()) {
            if (t.tableNumber == number) return t.id;
        }
        return {};
    }

    // Puts the screen in a shown window of a chosen width, since the column count depends on it.
    // The handoffs only record what they are given, so no billing screen is needed.
    void openScreen(int width = 1366) {
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        layout->setContentsMargins(0, 0, 0, 0);
        FloorHandoffs handoffs{[this](const TableOrder& o) { handedDrafts_ << o; },
                               [this](const OrderModel& o) { handedOrders_ << o; }};
        screen_ = new TableManagement({*till_->tables, *till_->tableOrders, *till_->orders, *till_->auth, handoffs});
        layout->addWidget(screen_);
        window_->resize(width, 860);
        window_->show();
        // Waits for the cards, because the callers look for them straight away.
        QTRY_VERIFY(!screen_->tableCards().isEmpty());
    }

    // The message of the toast host belonging to this window, so a screen must be open.
    QString toast() { return ToastHost::of(window_.get())->currentMessage(); }

    // Searches the cards on screen, so a table of a section that is not selected gives null.
    TableCard* cardOf(const QString& number) {
        for (TableCard* c : screen_->tableCards()) {
            if (c->table().tableNumber == number) return c;
        }
        return nullptr;
    }

    // Clicks the middle of the card as a user would. Outside editing mode this opens the panel; in
    // editing mode the same click opens Edit Table instead.
    TablePanel* openPanel(const QString& number) {
        TableCard* card = cardOf(number);
        if (!card) return nullptr;
        QTest::mouseClick(card, Qt::LeftButton, {}, card->rect().center());
        return screen_->panel();
    }

    // Creates the order through the client, behind the screen's back, so a caller must refresh the
    // table orders before its panel lists it. Two teas at 300 come to 600, so a payment of 100
    // covers only part.
    QString createOrder(const QString& table, qint64 paid) {
        QJsonObject item{{QStringLiteral("productId"), QStringLiteral("p-tea")}, {QStringLiteral("variantId"), QStringLiteral("v-tea")},
                         {QStringLiteral("quantity"), 2}, {QStringLiteral("addons"), QJsonArray()}, {QStringLiteral("price"), 300}};
        QJsonObject body{{QStringLiteral("orderType"), QStringLiteral("in_shop")}, {QStringLiteral("orderChannel"), QStringLiteral("pos")},
                         {QStringLiteral("orderContext"), QStringLiteral("table")}, {QStringLiteral("tableId"), table},
                         {QStringLiteral("openedByUserId"), QStringLiteral("cashier-1")}, {QStringLiteral("shiftId"), shift_},
                         {QStringLiteral("items"), QJsonArray{item}}};
        // With nothing paid the payments field is left out altogether instead of holding a payment
        // of 0.
        if (paid > 0) {
            body.insert(QStringLiteral("payments"),
                        QJsonArray{QJsonObject{{QStringLiteral("amount"), paid}, {QStringLiteral("paymentMethod"), QStringLiteral("cash")},
                                               {QStringLiteral("takenByUserId"), QStringLiteral("cashier-1")}, {QStringLiteral("shiftId"), shift_}}});
        }
        return awaitTask(till_->orders->createOrder(body)).id;
    }

  private slots:
    void initTestCase() {
        std::string why;
        QVERIFY2(real_.start(kFloorCatalog, kFloorRoleDefaults, {{"cashier-1", "Ana", "cashier", kFloorPin}}, {}, &why), why.c_str());
        // The product goes straight into the database. Its ids and its price of 300 must match the
        // item that createOrder sends.
        QVERIFY(real_.exec(
            "INSERT INTO products (id, license_id, name, base_price) VALUES ('p-tea', 42, 'Tea', 300);"
            "INSERT INTO product_variants (id, license_id, product_id, name, selling_price, cost_price, is_default) VALUES"
            " ('v-tea', 42, 'p-tea', 'Cup', 300, 100, 1);"));
        till_ = std::make_unique<FloorClients>(real_.origin(), real_.origin());
        session_ = awaitTask(till_->auth->login(QStringLiteral("cashier-1"), QString::fromLatin1(kFloorPin)));
        PosShifts shifts(*till_->server);
        shift_ = awaitTask(shifts.openShift(QStringLiteral("cashier-1"), QStringLiteral("dev-1"), 0, {})).id;
        // The display order makes Hall the first section and Terrace the second, which the lookups
        // by position below and the chip positions in the tests rely on.
        for (const auto& [name, order] : {std::pair{"Hall", 0}, std::pair{"Terrace", 1}}) {
            Section s;
            s.name = QString::fromLatin1(name);
            s.displayOrder = order;
            awaitTask(till_->tables->saveSection(s));
        }
        hall_ = till_->tables->getAllSections().at(0).id;
        terrace_ = till_->tables->getAllSections().at(1).id;
        // Seven tables fill more than one row at both widths the grid test uses: 6 and 1 with six
        // columns, 5 and 2 with five.
        for (int n = 1; n <= 7; ++n) {
            RestaurantTable t;
            t.tableNumber = QString::number(n);
            t.sectionId = hall_;
            t.capacity = 4;
            awaitTask(till_->tables->saveTable(t));
        }
        // The only table in Terrace, so that selecting the section must show exactly one card.
        RestaurantTable outside;
        outside.tableNumber = QStringLiteral("T1");
        outside.sectionId = terrace_;
        outside.capacity = 2;
        awaitTask(till_->tables->saveTable(outside));
    }

    // Runs before each slot. Restoring the session matters after
    // panelActionsFollowTheTableAndTheRight, which ends with no one signed in.
    void init() {
        handedDrafts_.clear();
        handedOrders_.clear();
        till_->auth->persistSession(*session_);
    }
    // Runs after each slot, also after a failed check, and deletes the screen with the window, so
    // that the next slot opens a new one.
    void cleanup() { window_.reset(); }

    // The cards stand alone here, without a screen or the server, so the counts come only from the
    // values passed in.
    void cardsShowChairsAndOrders() {
        // The order count is given apart from the table, since the badge depends on both; above
        // and below are the chairs expected on each side.
        struct Case {
            RestaurantTable table;
            int orders;
            int above, below;
            QString badge;
        };
        // The odd chair goes above: 5 seats give 3 and 2, and 1 seat gives 1 and 0. An occupied
        // table with no counted orders shows "Occupied", otherwise the badge shows the count, with
        // the singular for 1.
        const QList<Case> cases{
            {tableOf("A", 5), 0, 3, 2, QString()},
            {tableOf("B", 0), 0, 0, 0, QString()},
            {tableOf("C", 4, TableStatus::Occupied, QStringLiteral("o-1")), 0, 2, 2, QStringLiteral("Occupied")},
            {tableOf("D", 4, TableStatus::Occupied, QStringLiteral("o-1")), 2, 2, 2, QStringLiteral("2 Orders")},
            {tableOf("E", 1, TableStatus::Occupied), 1, 1, 0, QStringLiteral("1 Order")},
        };
        for (const Case& c : cases) {
            TableCard card(c.table, c.orders, false, {});
            QCOMPARE(card.chairsAbove(), c.above);
            QCOMPARE(card.chairsBelow(), c.below);
            QCOMPARE(card.badgeText(), c.badge);
        }
        QCOMPARE(tableStatusColors(TableStatus::Reserved).mark, QColor(0xFF, 0x98, 0x00));
        QCOMPARE(tableStatusColors(TableStatus::Cleaning).background, QColor(0xE3, 0xF2, 0xFD));
        // With no chair on a side a 12 px gap stays there.
        TableCard none(tableOf("F", 0), 0, false, {});
        TableCard four(tableOf("G", 4), 0, false, {});
        // Four seats put chairs on both sides and none leaves a gap on both, so the heights differ
        // by twice the difference between a chair row and a gap.
        QCOMPARE(four.sizeHint().height() - none.sizeHint().height(), 2 * (TableCard::kChairRow - TableCard::kEmptyChairRow));
    }

    void gridColumnsFollowTheWindow() {
        // The narrowest width with six columns; the resize to 1420 below takes off one pixel and
        // must give five. The pair pins the exact limit.
        openScreen(1421);
        QCOMPARE(screen_->columnCount(), 6);
        QTRY_COMPARE(screen_->tableCards().size(), 7);
        // The top edge of a card in window coordinates. The cards are fetched anew at each call,
        // so none is kept across the resize. Equal values mean the same row.
        auto rowOf = [this](int i) { return screen_->tableCards().at(i)->mapTo(window_.get(), QPoint()).y(); };
        // With six columns index 5 is the last card of the first row and index 6 starts the
        // second.
        QTRY_VERIFY(rowOf(5) == rowOf(0) && rowOf(6) > rowOf(0));
        window_->resize(1420, 860);
        QTRY_COMPARE(screen_->columnCount(), 5);
        // With five columns index 5 has moved to the second row, and index 4, checked next, now
        // ends the first.
        QTRY_VERIFY(screen_->tableCards().size() == 7 && rowOf(5) > rowOf(0));
        QVERIFY(rowOf(4) == rowOf(0));
    }

    void panelActionsFollowTheTableAndTheRight() {
        openScreen();
        // The last two fields say whether each status button must exist; New Order must be there
        // in every case.
        struct Case {
            const char* name;
            RestaurantTable table;
            QList<UserPermission> permissions;
            bool markAvailable, reserve;
        };
        // Denies the two table keys but leaves orders.read, so only the table right goes away.
        const QList<UserPermission> denied{{QStringLiteral("tables.update"), QStringLiteral("deny")},
                                           {QStringLiteral("tables.delete"), QStringLiteral("deny")},
                                           {QStringLiteral("orders.read"), QStringLiteral("allow")}};
        // Reserve belongs to an available table, Mark Available to a reserved or cleaning one
        // without an order. The denied cases repeat two of these tables and must lose both
        // buttons.
        const QList<Case> cases{
            {"available", tableOf("1", 4), {}, false, true},
            {"reserved, free", tableOf("1", 4, TableStatus::Reserved), {}, true, false},
            {"cleaning, free", tableOf("1", 4, TableStatus::Cleaning), {}, true, false},
            {"occupied with an order", tableOf("1", 4, TableStatus::Occupied, QStringLiteral("o-9")), {}, false, false},
            {"reserved, right denied", tableOf("1", 4, TableStatus::Reserved), denied, false, false},
            {"available, right denied", tableOf("1", 4), denied, false, false},
        };
        for (const Case& c : cases) {
            // The permissions are set before the panel opens, so each panel is built under the
            // rights of its own case.
            till_->auth->persistSession(session_->copyWith(staffWith(c.permissions)));
            screen_->openTable(c.table);
            TablePanel* panel = screen_->panel();
            QVERIFY2(panel, c.name);
            QVERIFY2(panel->button(QStringLiteral("New Order")), c.name);
            // button() gives a null pointer for a missing button, so the conversion to bool
            // compares its presence with the expectation.
            QVERIFY2(bool(panel->button(QStringLiteral("Mark Available"))) == c.markAvailable, c.name);
            QVERIFY2(bool(panel->button(QStringLiteral("Reserve Table"))) == c.reserve, c.name);
            panel->close();
        }

        // The title bar follows the right of whoever is signed in.
        till_->auth->persistSession(session_->copyWith(staffWith(denied)));
        QVERIFY(!screen_->editAction() && !screen_->addSectionAction() && !screen_->addTableAction());
        till_->auth->persistSession(session_->copyWith(staffWith({})));
        QVERIFY(screen_->editAction() && screen_->addSectionAction() && screen_->addTableAction());
        screen_->setEditing(true);
        QVERIFY(screen_->isEditing());
        // Signing out in the middle of editing must also end the editing mode, not just hide its
        // actions.
        till_->auth->clearSession();
        QVERIFY(!screen_->editAction() && !screen_->addSectionAction());
        QVERIFY(!screen_->isEditing());
        // No signed-in user means no right. In the next check a deny on tables.manage does not
        // take the right away while tables.* is allowed.
        QVERIFY(!TablePermissions::isAllowed(std::nullopt));
        QVERIFY(TablePermissions::isAllowed(staffWith({{QStringLiteral("tables.manage"), QStringLiteral("deny")},
                                                       {QStringLiteral("tables.*"), QStringLiteral("allow")}})));
    }

    void newOrderGoesToBilling() {
        openScreen();
        TablePanel* panel = openPanel(QStringLiteral("3"));
        QVERIFY(panel);
        QCOMPARE(panel->listHeading(), QStringLiteral("No active orders"));
        panel->button(QStringLiteral("New Order"))->click();
        // Compared without waiting: the draft must be handed over during the click itself.
        QCOMPARE(handedDrafts_.size(), 1);
        const TableOrder draft = handedDrafts_.first();
        QVERIFY(isLocalDraftId(draft.id));
        QCOMPARE(draft.id.size(), 13);
        QCOMPARE(draft.tableId, std::optional<QString>(tableId(QStringLiteral("3"))));
        // The draft is also kept in the table orders, and the table already names it as its
        // current order. Opening it again further down depends on that stored copy.
        QVERIFY(till_->tableOrders->getOrder(draft.id));
        const auto table = till_->tables->getTable(tableId(QStringLiteral("3")));
        QCOMPARE(table->status, TableStatus::Occupied);
        QCOMPARE(table->currentOrderId, std::optional<QString>(draft.id));
        QTRY_VERIFY(!screen_->panel());
        QTRY_COMPARE(cardOf(QStringLiteral("3"))->badgeText(), QStringLiteral("1 Order"));

        // Opening it again: the server does not know the draft, so the kept order goes to billing.
        panel = openPanel(QStringLiteral("3"));
        QCOMPARE(panel->listHeading(), QStringLiteral("Active Order:"));
        panel->openButtonOf(draft.id)->click();
        QTRY_COMPARE(handedDrafts_.size(), 2);
        QCOMPARE(handedDrafts_.last().id, draft.id);
        QVERIFY(handedOrders_.isEmpty());
        QTRY_VERIFY(!screen_->panel());

        // A server order goes to billing as the server's copy.
        const QString onServer = createOrder(tableId(QStringLiteral("4")), 0);
        awaitTask(till_->tableOrders->refresh());
        panel = openPanel(QStringLiteral("4"));
        QVERIFY(panel);
        panel->openButtonOf(onServer)->click();
        // The order must arrive in the list of server orders, not among the drafts.
        QTRY_COMPARE(handedOrders_.size(), 1);
        QCOMPARE(handedOrders_.first().id, onServer);
    }

    void closingOrders() {
        openScreen();
        const QString table = tableId(QStringLiteral("5"));
        // Any payment is enough for the server to refuse the cancelling; here it is 100 of 600.
        const QString paid = createOrder(table, 100);
        awaitTask(till_->tableOrders->refresh());
        TableOrder draft;
        // A fixed id of 13 digits, as long as the drafts the screen makes. The order is saved in
        // the local store alone, so the server knows nothing of it.
        draft.id = QStringLiteral("1799999999999");
        draft.tableId = table;
        draft.startTime = QDateTime::currentMSecsSinceEpoch();
        till_->tableOrders->saveOrder(draft);

        TablePanel* panel = openPanel(QStringLiteral("5"));
        QVERIFY(panel);
        // The heading counts the server's order and the local draft together.
        QCOMPARE(panel->listHeading(), QStringLiteral("Active Orders (2):"));
        // The order with a payment: the server's refusal, both dialogs stay.
        panel->closeButtonOf(paid)->click();
        FloorConfirmDialog* confirm = panel->closeConfirmation();
        QVERIFY(confirm);
        // The title shows only the last six characters of the id.
        QCOMPARE(confirm->titleLabel()->text(), QStringLiteral("Close Order #") + paid.right(6));
        confirm->confirmButton()->click();
        QTRY_COMPARE(toast(), QStringLiteral("Failed to close order: cannot cancel an order with payments; use the void order endpoint"));
        QCOMPARE(ToastHost::of(window_.get())->currentColor(), QColor(0xD3, 0x2F, 0x2F));
        QVERIFY(confirm->isVisible());
        QVERIFY(panel->isVisible());
        // The refusal left the confirmation open, so the test closes it before it asks for the
        // draft's own.
        confirm->close();
        QTRY_VERIFY(!panel->closeConfirmation());

        // The local draft: closed here without a request, then both dialogs close.
        panel->closeButtonOf(draft.id)->click();
        panel->closeConfirmation()->confirmButton()->click();
        QTRY_VERIFY(!screen_->panel());
        QVERIFY(!till_->tableOrders->getOrder(draft.id));  // completed, then dropped by the refresh
        // The server counts its requests, so 0 shows that the draft was closed without asking it.
        QCOMPARE(real_.requestCount("PATCH", "/v1/orders/" + draft.id.toStdString() + "/status"), 0);
    }

    void layoutDialogs() {
        openScreen();
        screen_->editAction()->click();
        QVERIFY(screen_->isEditing());
        QCOMPARE(screen_->editAction()->label(), QStringLiteral("Finish Editing"));

        // Add Table checks its fields when saved, the number first.
        screen_->addTableAction()->click();
        auto* add = qobject_cast<TableDialog*>(screen_->layoutDialog());
        QVERIFY(add && !add->isEdit());
        // A new table is offered with 4 seats.
        QCOMPARE(add->capacityField()->text(), QStringLiteral("4"));
        add->numberField()->setText(QStringLiteral("8"));
        // The number is valid here, so the check gets as far as the capacity, where 2.5 is refused
        // with the same message as a value below 1.
        add->capacityField()->setText(QStringLiteral("2.5"));
        add->button(QStringLiteral("Add"))->click();
        QCOMPARE(toast(), QStringLiteral("Capacity must be at least 1"));
        // Both fields are wrong now: spaces alone count as no number, and that message comes
        // before the one about the capacity.
        add->numberField()->setText(QStringLiteral("  "));
        add->capacityField()->setText(QStringLiteral("0"));
        add->button(QStringLiteral("Add"))->click();
        QCOMPARE(toast(), QStringLiteral("Table number is required"));
        // A refusal keeps the dialog with its inputs.
        add->numberField()->setText(QStringLiteral("7"));
        add->capacityField()->setText(QStringLiteral("2"));
        add->button(QStringLiteral("Add"))->click();
        QTRY_COMPARE(toast(), QStringLiteral("Failed to create table: table number already exists"));
        QVERIFY(add->isVisible());
        // Only the number is typed again; the capacity of 2 is still in the field.
        add->numberField()->setText(QStringLiteral("8"));
        add->button(QStringLiteral("Add"))->click();
        QTRY_COMPARE(toast(), QStringLiteral("Table created"));
        QTRY_VERIFY(cardOf(QStringLiteral("8")));

        // In editing mode a card opens Edit Table.
        TableCard* eight = cardOf(QStringLiteral("8"));
        QVERIFY(eight->isEditing());
        QTest::mouseClick(eight, Qt::LeftButton, {}, eight->rect().center());
        auto* edit = qobject_cast<TableDialog*>(screen_->layoutDialog());
        QVERIFY(edit && edit->isEdit());
        QCOMPARE(edit->numberField()->text(), QStringLiteral("8"));
        // Takes table 8 away again, which leaves Hall with its seven tables.
        edit->button(QStringLiteral("Delete"))->click();
        QTRY_COMPARE(toast(), QStringLiteral("Table deleted"));
        QTRY_VERIFY(!cardOf(QStringLiteral("8")));

        // A chip held for half a second, and its right-click menu, open Edit Section.
        SectionChip* chip = screen_->sectionChips().first();
        // The first chip is Hall. The wait of 600 ms lies above the half second that counts as
        // holding, and the dialog must be there after the release.
        QTest::mousePress(chip, Qt::LeftButton, {}, QPoint(8, chip->height() / 2));
        QTest::qWait(600);
        QTest::mouseRelease(chip, Qt::LeftButton, {}, QPoint(8, chip->height() / 2));
        auto* section = qobject_cast<SectionDialog*>(screen_->layoutDialog());
        QVERIFY(section && section->isEdit());
        QCOMPARE(section->nameField()->text(), QStringLiteral("Hall"));
        section->close();
        QTRY_VERIFY(!screen_->layoutDialog());
        chip = screen_->sectionChips().first();
        QContextMenuEvent right(QContextMenuEvent::Mouse, QPoint(8, 8), chip->mapToGlobal(QPoint(8, 8)));
        // The event is sent straight to the chip, as a right-click would deliver it, and is
        // handled before the call returns. Triggering the action then opens the dialog without a
        // click in the menu.
        QApplication::sendEvent(chip, &right);
        QVERIFY(chip->contextMenu());
        QCOMPARE(chip->contextMenu()->actions().first()->text(), QStringLiteral("Edit"));
        chip->contextMenu()->actions().first()->trigger();
        QVERIFY(qobject_cast<SectionDialog*>(screen_->layoutDialog()));
        screen_->layoutDialog()->close();

        // Add Section: the new section is selected.
        screen_->addSectionAction()->click();
        auto* addSection = qobject_cast<SectionDialog*>(screen_->layoutDialog());
        QVERIFY(addSection);
        // The name field is still empty, so the dialog refuses on its own.
        addSection->button(QStringLiteral("Add"))->click();
        QCOMPARE(toast(), QStringLiteral("Section name is required"));
        // The spaces around the name are trimmed: the last chip must read "Patio".
        addSection->nameField()->setText(QStringLiteral(" Patio "));
        addSection->button(QStringLiteral("Add"))->click();
        QTRY_COMPARE(toast(), QStringLiteral("Section created"));
        // Hall, Terrace and the new section. Patio stays in the database, behind the other two, so
        // Terrace keeps its position for the next slot.
        QCOMPARE(screen_->sectionChips().size(), 3);
        QCOMPARE(screen_->sectionChips().last()->name(), QStringLiteral("Patio"));
        QVERIFY(screen_->sectionChips().last()->isSelected());
        // The selection has moved to Patio, which has no tables yet.
        QCOMPARE(screen_->emptyText(), QStringLiteral("No tables in this section."));

        // Outside editing mode a held chip does nothing.
        screen_->editAction()->click();
        // The same press and wait as above, so only the editing mode differs.
        chip = screen_->sectionChips().first();
        QTest::mousePress(chip, Qt::LeftButton, {}, QPoint(8, chip->height() / 2));
        QTest::qWait(600);
        QTest::mouseRelease(chip, Qt::LeftButton, {}, QPoint(8, chip->height() / 2));
        QVERIFY(!screen_->layoutDialog());
    }

    void shortIdsAndTheSelection() {
        openScreen();
        // An id of six or fewer characters shows whole.
        TableOrder odd;
        // Five characters, so the cut to the last six leaves the id whole, both in the panel and
        // in the title.
        odd.id = QStringLiteral("abc12");
        odd.tableId = tableId(QStringLiteral("6"));
        till_->tableOrders->saveOrder(odd);
        TablePanel* panel = openPanel(QStringLiteral("6"));
        QVERIFY(panel);
        // The label is found by its object name; the draft is the only order at table 6, so there
        // is one to find.
        QCOMPARE(panel->findChild<QLabel*>(QStringLiteral("orderId"))->text(), QStringLiteral("Order ID: abc12"));
        panel->closeButtonOf(odd.id)->click();
        QCOMPARE(panel->closeConfirmation()->titleLabel()->text(), QStringLiteral("Close Order #abc12"));
        panel->closeConfirmation()->close();
        panel->close();
        // The confirmation was closed without confirming, so the draft is still stored and is
        // removed here.
        till_->tableOrders->deleteOrder(odd.id);

        // The selected section deactivated on the server: the first active one is selected.
        Section terrace;
        // Starts from the stored section, so that saving it changes the active flag and keeps the
        // name and the order.
        for (const Section& s : till_->tables->getAllSections()) {
            if (s.id == terrace_) terrace = s;
        }
        QCOMPARE(screen_->sectionChips().at(1)->sectionId(), terrace_);
        QTest::mouseClick(screen_->sectionChips().at(1), Qt::LeftButton);
        QTRY_COMPARE(screen_->selectedSectionId(), std::optional<QString>(terrace_));
        QTRY_COMPARE(screen_->tableCards().size(), 1);
        // Terrace is selected at this point, so switching it off must move the selection to Hall
        // by the time the save has ended.
        terrace.isActive = false;
        awaitTask(till_->tables->saveSection(terrace));
        QCOMPARE(screen_->selectedSectionId(), std::optional<QString>(hall_));
        QVERIFY(screen_->sectionChips().first()->isSelected());
        // Switches Terrace on again, because the change was saved on the shared server.
        terrace.isActive = true;
        awaitTask(till_->tables->saveSection(terrace));
    }
};

// Supplies main() with the application object the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TableManagementTest)
#include "table_management_test.moc"
