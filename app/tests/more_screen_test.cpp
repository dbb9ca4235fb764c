// The More screen against the real local server: which modules it lists for the signed-in staff
// member and shop kind, that a module is built once when first chosen and then kept, and the
// text of a module without a screen.
#include <QLabel>
#include <QTabBar>
#include <QtTest>

#include "await_task.h"
#include "core/session/auth_repository.h"
#include "screens/more/expenses/expenses_index.h"
#include "screens/more/more_modules.h"
#include "support/holding_pass_through.h"
#include "support/real_pos_server.h"
#include "support/signed_in_rig.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::HoldingPassThrough;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::SignedInRig;

namespace {

// Both members share the PIN, so signIn needs only the staff id.
constexpr const char* kPin = "135790";
constexpr int kWait = 8000;

constexpr const char* kCatalog = R"([
  {"permissionKey":"expenses.read","module":"expenses","label":"Read expenses","description":""},
  {"permissionKey":"reports.vat.read","module":"reports","label":"VAT report","description":""}
])";
// The two roles differ only in the VAT right, so a change of the list between manager and cashier
// can come from nothing else.
constexpr const char* kRoles = R"({"manager":{"expenses.read":"allow","reports.vat.read":"allow"},
  "cashier":{"expenses.read":"allow","reports.vat.read":"deny"}})";

}  // namespace

// The proxy, the rig and its settings live through the whole run, so the signed-in member carries
// over from one test to the next. firstOpeningAndTheVatRight expects nobody signed in and must
// stay the first test; Qt Test runs them in the order of declaration.
class MoreScreenTest : public QObject {
    Q_OBJECT
    RealPosServer real_;
    std::unique_ptr<HoldingPassThrough> proxy_;
    std::unique_ptr<SignedInRig> rig_;
    // How often the factory of each id has run. The real expenses module is not counted here; its
    // test compares widget pointers instead.
    QHash<QString, int> built_;

    // Four ids get a labelled widget that counts its building, and expenses gets its real screen.
    // An id without a factory, such as addon-kds, shows the text for modules without a screen. It
    // reads rig_, so it can be called only after initTestCase.
    ModuleFactories modules() {
        ModuleFactories m;
        for (const char* id : {"addon-purchase", "addon-vat-report", "addon-tables", "addon-credits"}) {
            const QString key = QString::fromLatin1(id);
            // The key is captured by value because the factory runs long after the loop variable
            // is gone.
            m.insert(key, [this, key](QWidget* parent) -> QWidget* {
                ++built_[key];
                auto* l = new QLabel(key, parent);
                l->setObjectName(QStringLiteral("stand-in"));
                return l;
            });
        }
        m.insert(QString::fromLatin1(MoreIndex::kExpensesId),
                 expensesModule(ExpensesDeps{*rig_->server, *rig_->shifts, *rig_->auth, *rig_->boxes.configs}));
        return m;
    }
    void signIn(const char* staff) { awaitTask(rig_->auth->login(QString::fromLatin1(staff), QString::fromLatin1(kPin))); }

  private slots:
    void initTestCase() {
        std::string why;
        QVERIFY2(real_.start(kCatalog, kRoles, {{"manager-1", "Mia", "manager", kPin}, {"cashier-1", "Ana", "cashier", kPin}}, {},
                             &why),
                 why.c_str());
        // The proxy needs the port of the running server and the rig needs the origin of the
        // proxy, so the three are started in this order.
        proxy_ = std::make_unique<HoldingPassThrough>(real_.api().port());
        rig_ = std::make_unique<SignedInRig>(QString::fromStdString(proxy_->origin()));
    }
    void init() { built_.clear(); }

    void firstOpeningAndTheVatRight() {
        MoreIndex more(MoreIndexDeps{*rig_->auth, *rig_->boxes.configs, modules()});
        // Nobody signed in: no VAT Report; grocery (nothing stored) lists the barcode generator.
        QStringList ids = more.entryIds();
        QVERIFY(!ids.contains(QStringLiteral("addon-vat-report")));
        QVERIFY(ids.contains(QStringLiteral("addon-barcode-generator")));
        QCOMPARE(ids.last(), QStringLiteral("expenses"));
        QCOMPARE(more.activeId(), QStringLiteral("addon-purchase"));
        // Comparing the whole hash shows that opening the screen built the first module and no
        // other counted one.
        QCOMPARE(built_, (QHash<QString, int>{{"addon-purchase", 1}}));
        QVERIFY(!more.moduleWidget(QStringLiteral("addon-tables")));
        // activeId is right at once, while selectedId may follow later from the event loop, hence
        // the retrying check.
        QTRY_COMPARE(more.selectedId().value_or(QString()), QStringLiteral("addon-purchase"));

        signIn("manager-1");
        ids = more.entryIds();
        // The VAT entry goes between its neighbours, not at the end, which puts it at tab index 1.
        QCOMPARE(ids.mid(0, 3), (QStringList{"addon-purchase", "addon-vat-report", "addon-tables"}));
        QCOMPARE(more.tabBar()->tabText(1), QStringLiteral("VAT Report"));
        QCOMPARE(more.activeId(), QStringLiteral("addon-purchase"));

        more.select(QStringLiteral("addon-vat-report"));
        QVERIFY(more.moduleWidget(QStringLiteral("addon-vat-report")));
        QPointer<QWidget> vat = more.moduleWidget(QStringLiteral("addon-vat-report"));
        // The cashier signs in over the manager without a logout. The chosen module leaves the
        // list, so the screen falls back to the first entry.
        signIn("cashier-1");
        QVERIFY(!more.entryIds().contains(QStringLiteral("addon-vat-report")));
        QCOMPARE(more.activeId(), QStringLiteral("addon-purchase"));
        // The removed module's widget may be deleted only once the event loop runs, so the check
        // waits for the pointer to become null.
        QTRY_VERIFY(vat.isNull());
        QTRY_COMPARE(more.selectedId().value_or(QString()), QStringLiteral("addon-purchase"));
        QCOMPARE(built_.value(QStringLiteral("addon-purchase")), 1);  // kept through the rebuilds
    }

    void cafeAndModulesWithoutScreens() {
        rig_->boxes.configs->put(QStringLiteral("shop_type"), QStringLiteral("cafe"));
        MoreIndex more(MoreIndexDeps{*rig_->auth, *rig_->boxes.configs, modules()});
        QVERIFY(!more.entryIds().contains(QStringLiteral("addon-barcode-generator")));
        // The settings are shared with the tests that follow, so the shop kind is taken out again.
        rig_->boxes.configs->remove(QStringLiteral("shop_type"));
        more.select(QStringLiteral("addon-digital-menu"));
        // The text may be the module widget itself or a label directly inside it, and the test
        // accepts both. An empty name matches a child of whatever name.
        auto* text = more.moduleWidget(QStringLiteral("addon-digital-menu"))->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        auto* self = qobject_cast<QLabel*>(more.moduleWidget(QStringLiteral("addon-digital-menu")));
        QVERIFY(self || text);
        QCOMPARE((self ? self : text)->text(), QStringLiteral("Module not implemented yet for addon-digital-menu"));
        more.select(QStringLiteral("addon-kds"));
        QCOMPARE(qobject_cast<QLabel*>(more.moduleWidget(QStringLiteral("addon-kds")))->text(),
                 QStringLiteral("Module not implemented yet for addon-kds"));
    }

    void aRevisitedModuleKeepsItsState() {
        signIn("cashier-1");
        MoreIndex more(MoreIndexDeps{*rig_->auth, *rig_->boxes.configs, modules()});
        more.select(QStringLiteral("expenses"));
        auto* expenses = qobject_cast<ExpensesIndex*>(more.moduleWidget(QStringLiteral("expenses")));
        QVERIFY(expenses);
        // Both loads, the opening one and that of the new filter, have to end before the requests
        // are counted; one still on its way could be taken for a reload on return.
        QTRY_VERIFY_WITH_TIMEOUT(!expenses->isLoading(), kWait);
        expenses->setCategoryFilter(QStringLiteral("rent"));
        QTRY_VERIFY_WITH_TIMEOUT(!expenses->isLoading(), kWait);
        const int requests = proxy_->count("GET /v1/expenses/report");
        more.select(QStringLiteral("addon-tables"));
        more.select(QStringLiteral("expenses"));
        // The same pointer, the kept filter and the unchanged request count together show that the
        // widget was put back, not built and loaded anew.
        QCOMPARE(more.moduleWidget(QStringLiteral("expenses")), expenses);
        QCOMPARE(expenses->categoryFilter(), QStringLiteral("rent"));
        QCOMPARE(proxy_->count("GET /v1/expenses/report"), requests);
        QCOMPARE(built_.value(QStringLiteral("addon-tables")), 1);
        more.select(QStringLiteral("addon-tables"));
        QCOMPARE(built_.value(QStringLiteral("addon-tables")), 1);
    }

    void cleanupTestCase() {
        // The rig goes first, since its clients talk through the proxy.
        rig_.reset();
        proxy_.reset();
    }
};

QTEST_MAIN(MoreScreenTest)
#include "more_screen_test.moc"
