// A review run of the Tables tab (not a test and not a feature): starts the real local server,
// seeds it through its API (two sections, tables in every status, held orders), shows the tab in
// a window and saves a picture of the screen once the asked-for state shows. scripts/screenshot.sh
// runs it under Xvfb.
//   tables_review <tables-1366|tables-1600|tables-editing|tables-panel|tables-add-error> <output.png>
#include <QApplication>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "await_task.h"
#include "components/common/glossy_button.h"
#include "screens/tables/layout_dialogs.h"
#include "screens/tables/table_management.h"
#include "support/floor_fixture.h"
#include "support/real_pos_server.h"
#include "theme/theme.h"

using namespace kelvora::app;
using namespace kelvora::app::test;
using nlohmann::json;

namespace {

// The floor as a restaurant has it mid-evening; false (with a line on stderr) when a step fails.
bool seed(RealPosServer& real) {
    // The replies to these posts are kept because later requests need the ids in them: the tables
    // point at a section, and the orders at a table, a shift and products. So the order of the
    // steps below matters.
    auto& api = real.api();
    if (api.SignIn("cashier-1", kFloorPin).empty()) return false;
    // Passes any 2xx reply and prints the body of any other. It returns the verdict, so callers
    // can chain it with && or || and stop at the first failure.
    auto check = [](const kelvora::test::ApiReply& r, const char* what) {
        if (r.status < 200 || r.status > 299) std::fprintf(stderr, "tables_review: %s failed: %s\n", what, r.body.dump().c_str());
        return r.status >= 200 && r.status <= 299;
    };
    const auto tea = api.Post("/v1/products", {{"name", "Mint Tea"}, {"price", 300}});
    const auto cake = api.Post("/v1/products", {{"name", "Carrot Cake"}, {"price", 550}});
    const auto shift = api.Post("/v1/shifts/open", {{"staffId", "cashier-1"}, {"openingCash", 0}});
    if (!check(tea, "product") || !check(cake, "product") || !check(shift, "shift")) return false;
    const auto hall = api.Post("/v1/tables/sections", {{"name", "Main Hall"}, {"displayOrder", 0}, {"color", "#2196F3"}});
    const auto terrace = api.Post("/v1/tables/sections", {{"name", "Terrace"}, {"displayOrder", 1}, {"color", "#2196F3"}});
    if (!check(hall, "section") || !check(terrace, "section")) return false;
    struct Spec {
        const char* number;
        int capacity;
        const char* status;
    };
    // There is no table 9. Tables 2, 4 and 7 are created as available like the rest, although they
    // get orders at the end of this function.
    const Spec specs[] = {{"1", 2, "available"}, {"2", 4, "available"}, {"3", 4, "reserved"}, {"4", 6, "available"},
                          {"5", 5, "available"}, {"6", 3, "cleaning"},  {"7", 8, "available"}, {"8", 2, "available"},
                          {"10", 4, "available"}};
    // Maps a table's number to the id the server gave it. The [] lookups at the end would quietly
    // add an empty id for a number that is not in specs, so use listed numbers there.
    std::map<std::string, std::string> ids;
    for (const Spec& s : specs) {
        const auto t = api.Post("/v1/tables", {{"tableNumber", s.number}, {"name", s.number}, {"capacity", s.capacity},
                                               {"sectionId", hall.data()["id"]}, {"status", s.status}});
        if (!check(t, "table")) return false;
        ids[s.number] = t.data()["id"];
    }
    // The terrace tables send no status, and their ids are dropped because no order is placed on
    // them.
    for (const char* n : {"T1", "T2"}) {
        if (!check(api.Post("/v1/tables", {{"tableNumber", n}, {"name", n}, {"capacity", 4}, {"sectionId", terrace.data()["id"]}}), "table"))
            return false;
    }
    auto order = [&](const std::string& table, int teas, int cakes) {
        // json::array makes this a list holding one object, so a second line can be appended. With
        // cakes at 0 the cake line is left out instead of being sent with quantity 0.
        json items = json::array({{{"productId", tea.data()["id"]}, {"quantity", teas}}});
        if (cakes > 0) items.push_back({{"productId", cake.data()["id"]}, {"quantity", cakes}});
        return check(api.Post("/v1/orders", {{"orderType", "in_shop"}, {"orderChannel", "pos"}, {"orderContext", "table"},
                                             {"tableId", table}, {"openedByUserId", "cashier-1"},
                                             {"shiftId", shift.data()["id"]}, {"items", items}}),
                     "order");
    };
    // Table 4 gets two orders. The first, a single tea, is the only one with one line of quantity
    // 1, and main finds table 4 by that shape. Change these numbers and the search in main
    // together.
    return order(ids["2"], 2, 1) && order(ids["4"], 1, 0) && order(ids["4"], 3, 2) && order(ids["7"], 4, 4);
}

}  // namespace

// Prepares the data before anything is shown: server, seed, sign-in, refresh, draft. Then a timer
// drives the screen into the asked-for state and takes the picture. The exit code is 2 for wrong
// arguments, 1 for a failed step and 0 once the picture is saved.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: tables_review <tables-1366|tables-1600|tables-editing|tables-panel|tables-add-error> <output.png>\n");
        return 2;
    }
    const QString shot = QString::fromLocal8Bit(argv[1]);
    const QString output = QString::fromLocal8Bit(argv[2]);
    theme::apply(app);

    RealPosServer real;
    std::string why;
    if (!real.start(kFloorCatalog, kFloorRoleDefaults, {{"cashier-1", "Ana", "cashier", kFloorPin}}, {}, &why)) {
        std::fprintf(stderr, "tables_review: the server did not start: %s\n", why.c_str());
        return 1;
    }
    // Seeding comes before the till signs in and refreshes, so that refresh can already find the
    // orders.
    if (!seed(real)) return 1;
    FloorClients till(real.origin(), real.origin());
    try {
        awaitTask(till.auth->login(QStringLiteral("cashier-1"), QString::fromLatin1(kFloorPin)));
        awaitTask(till.tableOrders->refresh());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tables_review: sign-in failed: %s\n", e.what());
        return 1;
    }
    // A draft the server does not know yet, with a customer, beside table 4's two server orders.
    for (const TableOrder& o : till.tableOrders->getAllOrders()) {
        // The size is checked before first() is called, which must not happen on an empty list. Of
        // the seeded orders, 2 teas and 1 cake, 3 teas and 2 cakes, and 4 of both have two lines,
        // so just the single tea matches.
        if (o.tableId && o.items.size() == 1 && o.items.first().quantity == 1) {
            TableOrder draft;
            draft.id = QString::number(QDateTime::currentMSecsSinceEpoch());
            draft.tableId = o.tableId;
            draft.startTime = QDateTime::currentMSecsSinceEpoch();
            draft.customerName = QStringLiteral("Layla Haddad");
            draft.customerPhone = QStringLiteral("+971 50 123 4567");
            // One draft is enough, and leaving the loop here also avoids walking on through the
            // orders after saveOrder may have changed them.
            till.tableOrders->saveOrder(draft);
            break;
        }
    }

    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    // The screen works on objects that belong to till. The layout makes the screen a child of
    // window, and window is declared after till, so at the end of main the screen is destroyed
    // first.
    auto* screen = new TableManagement({*till.tables, *till.tableOrders, *till.orders, *till.auth, {}});
    layout->addWidget(screen);
    window.setObjectName(QStringLiteral("review"));
    // The selector names this one widget, so the white background is not handed down to the
    // widgets inside it.
    window.setStyleSheet(QStringLiteral("QWidget#review { background: white; }"));
    window.move(0, 0);
    window.resize(shot == QLatin1String("tables-1600") ? 1600 : 1366, 860);
    window.show();

    // Stays 1 unless the picture is saved, so a run that ends early counts as failed.
    int status = 1;
    int step = 0;
    QTimer poll;
    poll.setInterval(300);
    // Ticks come every 300 ms. The state is set at tick 4, about 1.2 s in, and the picture is
    // taken at tick 7, about 0.9 s later. The ticks between do nothing and give the screen time to
    // load and repaint.
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        ++step;
        if (step == 4) {
            if (shot == QLatin1String("tables-editing") || shot == QLatin1String("tables-add-error")) screen->setEditing(true);
            if (shot == QLatin1String("tables-panel")) {
                std::optional<RestaurantTable> busiest;
                // Starting from 0 with a strict comparison means a table without orders is not
                // chosen, and a tie keeps the earlier table. Here table 4 wins with its two server
                // orders and the draft, against one each for tables 2 and 7.
                int most = 0;
                for (const RestaurantTable& t : till.tables->getAllTables()) {
                    int n = 0;
                    for (const TableOrder& o : till.tableOrders->getAllOrders()) n += o.tableId == t.id ? 1 : 0;
                    if (n > most) {
                        most = n;
                        busiest = t;
                    }
                }
                if (busiest) screen->openTable(*busiest);
            }
            if (shot == QLatin1String("tables-add-error")) {
                screen->openAddTable();
                // The cast gives null when no table dialog is open, and then nothing is typed.
                // Number 11 is not among the seeded tables, which leaves the capacity of 0 as the
                // odd value.
                if (auto* d = qobject_cast<TableDialog*>(screen->layoutDialog())) {
                    d->numberField()->setText(QStringLiteral("11"));
                    d->capacityField()->setText(QStringLiteral("0"));
                    d->button(QStringLiteral("Add"))->click();
                }
            }
        }
        if (step == 7) {
            // Takes the whole screen and cuts out the window's area. QWidget::grab would draw just
            // the window and its children, and leave out a dialog that is a top-level window of
            // its own.
            const QPixmap whole = QGuiApplication::primaryScreen()->grabWindow(0);
            status = whole.copy(window.frameGeometry()).save(output) ? 0 : 1;
            std::printf("tables_review: %s saved to %s\n", qPrintable(shot), qPrintable(output));
            app.quit();
        }
    });
    poll.start();
    app.exec();
    return status;
}
