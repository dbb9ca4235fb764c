// The start-up sequence, the loader and the login page: against the real local server (started
// by the app's own server manager, or beside the test) and against a server whose health never
// passes.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include "app_main.h"
#include "await_task.h"
#include "components/common/toast.h"
#include "controllers/session_controller.h"
#include "core/session/auth_repository.h"
#include "core/storage/box.h"
#include "core/net/server_client.h"
#include "core/server_process/server_manager.h"
#include "screens/login/login_page.h"
#include "screens/login/login_texts.h"
#include "screens/login/login_widgets.h"
#include "screens/login/pin_field.h"
#include "screens/startup/app_loader.h"
#include "screens/startup/loader_views.h"
#include "screens/startup/root_window.h"
#include "services/app_user_db.h"
#include "services/pos_staff.h"
#include "services/shift_service.h"
#include "support/fake_platform.h"
#include "support/real_pos_server.h"
#include "support/scripted_http_server.h"
#include "support/session_clients.h"
#include "test_support.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::ScriptedAnswer;
using kelvora::app::test::ScriptedHttpServer;
using kelvora::app::test::wireSessionClients;
using kelvora::app::test::ScriptedRequest;

namespace {

// Upper limit, in milliseconds, for the polled waits. A wait ends as soon as its condition holds,
// so a generous value costs time only when a test fails.
constexpr int kWaitMs = 30000;
// Given to the server as text. Its one key, orders.read, is the key that kRoleDefaults grants, so
// a change to it has to be made in both.
constexpr const char* kCatalog =
    R"([{"permissionKey":"orders.read","module":"orders","label":"Read orders","description":""}])";
// Grants orders.read to cashiers and managers. The delivery_person role used below has no entry.
constexpr const char* kRoleDefaults = R"({"cashier":{"orders.read":"allow"},"manager":{"orders.read":"allow"}})";

// Everything a session controller works with, against one server origin.
struct SessionRig {
    // Builds from the bottom up: the boxes come first because the clients, the shift service and
    // the session are all handed them, and the session comes last because it takes all the others.
    explicit SessionRig(const QString& origin, SessionTimings timings = {}) {
        boxes = Boxes::openIn(dir.path());
        ServerManagerConfig config;
        config.supportDir = dir.path();
        // This stands for the manager's own check and is separate from the session's requests to
        // /health. A test can therefore have a manager that is ready and a server that still
        // answers 503 to the session.
        config.checkHealth = []() -> QCoro::Task<bool> { co_return true; };  // ready at once
        manager = std::make_unique<PosServerManager>(config);
        // Fills the empty tokens, auth and server pointers. It has to run before the lines below,
        // which dereference server and auth.
        wireSessionClients(*boxes.main, origin, ServerClientSettings{origin}, tokens, auth, server);
        staff = std::make_unique<AppUserDB>(PosStaff(*server));
        shifts = std::make_unique<ShiftService>(*server, *boxes.main);
        session = std::make_unique<SessionController>(SessionDeps{*manager, *server, *auth, *boxes.main,
                                                                  *boxes.configs, *staff, *shifts, {}, {}, timings});
        session->followAuth();
    }
    // Gives the login page the same session, client and boxes that the test inspects afterwards.
    // The tests declare the page after the rig, so the page is destroyed first.
    LoginDeps loginDeps() { return {*session, *server, *staff, *boxes.main, *boxes.configs}; }

    // Members are destroyed in reverse order of declaration: the session goes first, the services
    // and clients follow, then the boxes, and the temporary directory is removed last. Keep dir on
    // top and session at the bottom.
    QTemporaryDir dir;
    Boxes boxes;
    std::unique_ptr<POSServerService> server;
    std::unique_ptr<PosServerManager> manager;
    std::unique_ptr<HiveTokenStore> tokens;
    std::unique_ptr<AuthRepository> auth;
    std::unique_ptr<AppUserDB> staff;
    std::unique_ptr<ShiftService> shifts;
    std::unique_ptr<SessionController> session;
};

// Keeps the order of the list, so comparing the result checks the sorting of the staff as well as
// who is in it.
QStringList namesOf(const QList<AppUser>& users) {
    QStringList out;
    for (const AppUser& u : users) out << u.name;
    return out;
}

}  // namespace

// QtTest runs these private slots in the order of their declaration. A slot ending in _data is not
// a test but fills the table of rows for the slot of the same name. There is no init or cleanup
// slot, so the tests build their servers, rigs and pages as local variables.
class SessionStartupTest : public QObject {
    Q_OBJECT

  private slots:
    void realServerStartupEndsOnTheLogin();
    void unhealthyServerEndsOnTheErrorAndRetryShowsTheSplash();
    void loginOffersNobodyWithoutActiveCashiers();
    void loginChecksThePinAndKeepsTheSelection();
    void repeatedWrongPinsCountTheLockOutDown();
    void signInFailureTexts_data();
    void signInFailureTexts();
    void initials_data();
    void initials();
    void aStoredShiftOutlivesAnUnreachableServer();
};

// The whole start: the app's manager copies and starts the real server, the sequence syncs and
// restores, and the loader holds the splash for 2 s before the login page shows the staff.
void SessionStartupTest::realServerStartupEndsOnTheLogin() {
    kelvora::test::TempDir dir;
    std::string output;
    // The server has to have run once on this directory before SeedStore writes to it. What it
    // printed becomes the failure message.
    QVERIFY2(kelvora::test::RunServerOnce(dir, {}, &output), output.c_str());
    // The manager is seeded second but is expected first on the login page, so the order seen
    // there cannot come from the order of insertion. The plain PINs, 2468 and 1234, appear here
    // only as input to the verifiers.
    kelvora::test::SeedStore(dir,
                             {{"license_id", "42"},
                              {"permission_catalog_json", kCatalog},
                              {"permission_default_role_policies_json", kRoleDefaults},
                              {"branch_name", "Harbour Road"}},
                             42,
                             {{"cashier-1", "Zara Quinn", "cashier", kelvora::server::security::MakePortablePinVerifier("2468", 10000)},
                              {"manager-1", "ann marie lee", "manager", kelvora::server::security::MakePortablePinVerifier("1234", 10000)}});
    // The same number goes into PORT, which the server reads, and into serverOrigin, which the app
    // calls. If the two differed, the app would wait for a server that listens elsewhere.
    const int port = kelvora::test::FreePort();
    // The server the manager starts inherits them.
    qputenv("PORT", QByteArray::number(port));
    // Points the cloud address at a port of this machine that was just found free, so the test
    // does not depend on an outside service.
    qputenv("CLOUD_API_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(kelvora::test::FreePort()));

    // The app's support directory is the directory seeded above, so the server started by the app
    // finds the prepared staff and settings.
    const QString support = QString::fromStdString(dir.str());
    testing::FakePlatform fake(support);
    StartupOptions options;
    options.serverAsset = QStringLiteral(KELVORA_SERVER_BINARY);
    options.serverVersion = QStringLiteral("real-server-test");
    options.serverOrigin = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // Started before the app exists, so it reads at least as much as the time since the splash
    // appeared. That makes the lower bound checked below valid.
    QElapsedTimer sinceStart;
    sinceStart.start();
    std::unique_ptr<AppContext> app = startApp(std::move(fake.registry), options);
    SessionController& session = app->sessionController();
    // The first status is taken by hand, because startApp may set it before the connection below
    // exists. The later ones are appended by the signal.
    QStringList statuses{session.statusMessage()};
    connect(&session, &SessionController::statusMessageChanged, this,
            [&] { statuses << session.statusMessage(); });
    AppLoader* loader = app->rootWindow().loader();
    QVERIFY(loader != nullptr);

    // Waits for either final phase, so that a failed start ends the wait at once and the next
    // comparison prints its error message.
    QTRY_VERIFY_WITH_TIMEOUT(session.phase() == SessionController::Phase::Ready ||
                                 session.phase() == SessionController::Phase::Error,
                             kWaitMs);
    QCOMPARE(session.errorMessage(), std::optional<QString>());
    QCOMPARE(session.phase(), SessionController::Phase::Ready);
    QVERIFY2(statuses.contains(QStringLiteral("Syncing device data...")), qPrintable(statuses.join('|')));
    QVERIFY2(statuses.contains(QStringLiteral("Restoring local session...")), qPrintable(statuses.join('|')));
    // Depends on the two contains checks above: indexOf gives -1 for a missing text, and -1 would
    // pass as the smaller index.
    QVERIFY(statuses.indexOf(QStringLiteral("Syncing device data...")) <
            statuses.indexOf(QStringLiteral("Restoring local session...")));
    QVERIFY(app->serverManager().processId() > 0);  // started by the app, not reused
    QVERIFY(!app->serverManager().isReusingExternalServer());

    // The splash holds for 2 s from the first showing, however soon the sequence ended.
    if (sinceStart.elapsed() < AppLoader::kMinimumSplashMs - 200) QCOMPARE(loader->currentWidget(), loader->splash());
    QTRY_VERIFY_WITH_TIMEOUT(loader->showsLogin(), kWaitMs);
    QVERIFY(sinceStart.elapsed() >= AppLoader::kMinimumSplashMs);
    auto* login = qobject_cast<LoginPage*>(loader->sessionPage());
    QVERIFY(login != nullptr);
    // The page loads the staff by itself. The end of loading does not prove success, so loadError
    // is compared before the list.
    QTRY_VERIFY_WITH_TIMEOUT(!login->isLoading(), kWaitMs);
    QCOMPARE(login->loadError(), std::optional<QString>());
    // The sorting ignores case: by character code "Z" (90) would come before "a" (97), yet ann
    // stands first.
    QCOMPARE(namesOf(login->users()), (QStringList{QStringLiteral("ann marie lee"), QStringLiteral("Zara Quinn")}));
    QCOMPARE(login->selectedUser()->id, QStringLiteral("manager-1"));  // nobody remembered: the first
    // The name was seeded into the server's store and is read here from the app's own box, which
    // shows that the sync carried it over.
    QCOMPARE(app->boxes().configs->getString(QStringLiteral("branch_name")), std::optional<QString>(QStringLiteral("Harbour Road")));

    // As the first sale begins: a click on the card already chosen, the PIN typed, Enter. The
    // click keeps the keyboard on the PIN box and the digits land there.
    QVERIFY(QTest::qWaitForWindowActive(login->window()));
    // Polled because focus can arrive after the window becomes active. The clicks and keys below
    // mean something only once the PIN box has the keyboard.
    QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), static_cast<QWidget*>(login->pinField()), kWaitMs);
    QAbstractButton* chosenCard = login->staffCards().at(0);
    QCOMPARE(chosenCard->accessibleName(), QStringLiteral("ann marie lee"));
    QTest::mouseClick(chosenCard, Qt::LeftButton);
    QCOMPARE(login->selectedUser()->id, QStringLiteral("manager-1"));
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(login->pinField()));
    // The keys go to whichever widget has the focus, not directly to the PIN box. A click that
    // moved the focus to the card would make the digits land elsewhere and fail the text
    // comparison.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("12"));
    QTest::mouseClick(chosenCard, Qt::LeftButton);  // again, mid-PIN: what was typed stays
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("34"));
    // "12" before the second click and "34" after it give "1234", the PIN seeded for manager-1.
    // Had the click cleared the box, only "34" would be left.
    QCOMPARE(login->pinField()->text(), QStringLiteral("1234"));
    // Signing in shows the signed-in page; signing out brings a new login page back.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(session.isAuthenticated(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(loader->showsMain(), kWaitMs);
    QCOMPARE(app->boxes().main->getString(QStringLiteral("currentUserId")), std::optional<QString>(QStringLiteral("manager-1")));
    // The login pointer belongs to the page shown before the sign-in and must not be used from
    // here on, since signing out brings a new page.
    awaitTask(session.logout());
    QVERIFY(!session.isAuthenticated());
    QTRY_VERIFY_WITH_TIMEOUT(loader->showsLogin(), kWaitMs);
    // Compared as a JSON value because signing out leaves null under the key. QJsonValue keeps
    // null distinct from undefined and from an empty string.
    QCOMPARE(app->boxes().main->value(QStringLiteral("currentUserId")), QJsonValue(QJsonValue::Null));

    QSignalSpy quit(app.get(), &AppContext::quitFinished);
    app->quit();
    // wait() counts only signals that arrive while it runs, so this relies on quit() returning
    // before quitFinished is emitted.
    QVERIFY(quit.wait(kWaitMs));
    // The environment belongs to the whole process, so child processes of later tests would
    // inherit both variables.
    qunsetenv("PORT");
    qunsetenv("CLOUD_API_URL");
}

// /health never passes after the server was reported ready: 20 probes, then the error phase,
// never before 1400 ms; the retry brings the splash back for at least 2 s.
void SessionStartupTest::unhealthyServerEndsOnTheErrorAndRetryShowsTheSplash() {
    ScriptedHttpServer scripted;
    // Answers 503 on whatever path is asked. The counts per path below then tell how far the
    // sequence got.
    scripted.script([](const ScriptedRequest&) { return ScriptedAnswer{503, R"({"success":false})"}; });
    SessionTimings timings;
    // Twenty probes with 10 ms between them take about 200 ms of pauses, so the 1400 ms checked
    // below cannot come from this pause.
    timings.probePause = std::chrono::milliseconds(10);
    SessionRig rig(scripted.origin(), timings);
    // Finished before the session starts, so the wait for the manager is already over and the
    // failure can come only from the session's own health probes.
    awaitTask(rig.manager->initializeAndStart(QStringLiteral("test")));
    QVERIFY(rig.manager->ready()->isCompleted());

    QWidget window;
    // The two factories supply blank widgets in place of the real pages, which this test does not
    // reach. The window owns the loader and is declared after the rig, so both are gone before the
    // session.
    auto* loader = new AppLoader(*rig.session, [](QWidget* p) { return new QWidget(p); },
                                 [](QWidget* p) { return new QWidget(p); }, &window);
    window.resize(800, 600);
    QElapsedTimer clock;  // before the showing, which starts the splash's own clock
    clock.start();
    window.show();
    rig.session->start();
    QCOMPARE(rig.session->phase(), SessionController::Phase::Loading);
    QTRY_VERIFY_WITH_TIMEOUT(rig.session->phase() == SessionController::Phase::Error, kWaitMs);
    QVERIFY2(clock.elapsed() >= 1400, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(scripted.count("/health"), 20);
    QCOMPARE(rig.session->errorMessage(), std::optional<QString>(QStringLiteral("Exception: Local POS server is unavailable.")));
    // With health failing, the sequence stops before the sync: the configs were not requested even
    // once.
    QCOMPARE(scripted.count("/v1/configs"), 0);
    // Polled because the phase and the view change at different times: the phase may be Error from
    // about 1.4 s, while the splash stays until its minimum is over.
    QTRY_COMPARE_WITH_TIMEOUT(loader->currentWidget(), static_cast<QWidget*>(loader->errorView()), kWaitMs);
    QVERIFY(clock.elapsed() >= AppLoader::kMinimumSplashMs);
    QCOMPARE(loader->errorView()->messageText(), QStringLiteral("Exception: Local POS server is unavailable."));

    // Bootstrap without force does nothing.
    awaitTask(rig.session->bootstrap());
    QCOMPARE(scripted.count("/health"), 20);

    // Restarted just before the click, so the last check measures the second splash alone.
    clock.restart();
    QTest::mouseClick(loader->errorView()->retryButton(), Qt::LeftButton);
    // Compared without polling: the click itself has to bring the splash back before it returns.
    QCOMPARE(loader->currentWidget(), static_cast<QWidget*>(loader->splash()));
    QCOMPARE(rig.session->phase(), SessionController::Phase::Loading);
    QTRY_VERIFY_WITH_TIMEOUT(rig.session->phase() == SessionController::Phase::Error, kWaitMs);
    // The 20 probes of the first run and 20 of the retry. A retry that continued an old count or
    // started two sequences would give another total.
    QCOMPARE(scripted.count("/health"), 40);
    QCOMPARE(loader->currentWidget(), static_cast<QWidget*>(loader->splash()));  // its own 2 s
    QTRY_COMPARE_WITH_TIMEOUT(loader->currentWidget(), static_cast<QWidget*>(loader->errorView()), kWaitMs);
    QVERIFY(clock.elapsed() >= AppLoader::kMinimumSplashMs);
}

void SessionStartupTest::loginOffersNobodyWithoutActiveCashiers() {
    RealPosServer real;
    std::string why;
    // Two people who are each left out for a different reason: the driver by role, although
    // active, and the cashier, who has the right role, by the status set below.
    QVERIFY2(real.start(kCatalog, kRoleDefaults,
                        {{"driver-1", "Dan Driver", "delivery_person", "2468"}, {"cashier-9", "Ina Active", "cashier", "2468"}},
                        {}, &why),
             why.c_str());
    QVERIFY(real.exec("UPDATE staffs SET status = 'inactive' WHERE id = 'cashier-9'"));
    SessionRig rig(real.origin());
    LoginPage page(rig.loginDeps());
    page.resize(1400, 900);
    page.show();
    QTRY_VERIFY_WITH_TIMEOUT(!page.isLoading(), kWaitMs);
    QVERIFY(page.users().isEmpty());
    QVERIFY(!page.selectedUser());
    // An empty list is not a failed load, so the page has to show its empty state and no error.
    QCOMPARE(page.loadError(), std::optional<QString>());
    QCOMPARE(page.emptyStateTitle(), QStringLiteral("No staff listed yet"));
    QVERIFY(!page.signInButton()->isEnabled());
    QVERIFY(!page.pinField()->isEnabled());
    // Called directly because the disabled button cannot be clicked. It shows that submit() itself
    // refuses when nobody is selected.
    awaitTask(page.submit());
    QCOMPARE(page.pinError(), std::optional<QString>(QStringLiteral("Select a staff member first.")));
}

void SessionStartupTest::loginChecksThePinAndKeepsTheSelection() {
    RealPosServer real;
    std::string why;
    // Bea is seeded first but sorts second, so index 1 is Bea (cashier-1) in both the user list
    // and the cards.
    QVERIFY2(real.start(kCatalog, kRoleDefaults,
                        {{"cashier-1", "Bea Cashier", "cashier", "2468"}, {"cashier-2", "Abe Cashier", "cashier", "1357"}},
                        {}, &why),
             why.c_str());
    SessionRig rig(real.origin());
    LoginPage page(rig.loginDeps());
    page.resize(1400, 900);
    page.show();
    QTRY_VERIFY_WITH_TIMEOUT(!page.isLoading(), kWaitMs);
    QCOMPARE(namesOf(page.users()), (QStringList{QStringLiteral("Abe Cashier"), QStringLiteral("Bea Cashier")}));
    QCOMPARE(page.staffCards().size(), 2);

    // Picking Bea by her card.
    QTest::mouseClick(page.staffCards().at(1), Qt::LeftButton);
    QCOMPARE(page.selectedUser()->id, QStringLiteral("cashier-1"));

    // Three digits: refused before any request.
    const int before = real.requestCount("POST", "/v1/auth/login");
    for (const char* d : {"1", "2", "3"}) page.keypad()->press(QString::fromLatin1(d));
    QCOMPARE(page.pinField()->text(), QStringLiteral("123"));
    awaitTask(page.submit());
    QCOMPARE(page.pinError(), std::optional<QString>(QStringLiteral("Enter your 4\u20136 digit PIN.")));
    QCOMPARE(real.requestCount("POST", "/v1/auth/login"), before);
    // A key press clears the message; a seventh digit is not taken.
    for (const char* d : {"4", "5", "6", "7"}) page.keypad()->press(QString::fromLatin1(d));
    QCOMPARE(page.pinError(), std::optional<QString>());
    // "123" was still in the box, so 4, 5 and 6 fill it to six digits and the 7 is dropped.
    QCOMPARE(page.pinField()->text(), QStringLiteral("123456"));

    // A wrong PIN: the server's refusal in the cashier's words, the PIN cleared, Bea still selected.
    const kelvora::test::ApiReply refused = real.api().Post("/v1/auth/login", {{"staffId", "cashier-1"}, {"pin", "123456"}});
    // Asks the server directly to pin down its raw text, which the page must reword. That request
    // is itself a wrong PIN for cashier-1, so with the submit below there are two, and both must
    // fit within the free attempts or the message would be the lock-out.
    const QString serverMessage = QString::fromStdString(refused.body["error"]["message"].get<std::string>());
    QCOMPARE(serverMessage, QStringLiteral("invalid credentials"));
    awaitTask(page.submit());
    QCOMPARE(page.pinError(), std::optional<QString>(QStringLiteral("Wrong PIN. Check it and try again.")));
    QCOMPARE(page.pinField()->text(), QString());
    QCOMPARE(page.selectedUser()->id, QStringLiteral("cashier-1"));
    QVERIFY(!rig.session->isAuthenticated());
    // A refused sign-in has to end the busy state too, not merely leave the session signed out.
    QVERIFY(!rig.session->isLoggingIn());

    // Choosing her again keeps what was typed; the right PIN signs her in.
    page.pinField()->setText(QStringLiteral("24"));
    // Index 1 is Bea, who is already selected. Selecting the same person must not count as a
    // change that clears the PIN.
    page.selectUser(page.users().at(1));
    QCOMPARE(page.pinField()->text(), QStringLiteral("24"));
    page.pinField()->setText(QStringLiteral("2468"));
    awaitTask(page.submit());
    QVERIFY(rig.session->isAuthenticated());
    QCOMPARE(rig.session->currentUser()->id, QStringLiteral("cashier-1"));
}

// After the server's free wrong PINs it locks the staff member out for a while: the message says
// how long and counts down each second, and typing does not hide it.
void SessionStartupTest::repeatedWrongPinsCountTheLockOutDown() {
    RealPosServer real;
    std::string why;
    QVERIFY2(real.start(kCatalog, kRoleDefaults, {{"cashier-1", "Bea Cashier", "cashier", "2468"}}, {}, &why), why.c_str());
    SessionRig rig(real.origin());
    LoginPage page(rig.loginDeps());
    page.resize(1400, 900);
    page.show();
    QTRY_VERIFY_WITH_TIMEOUT(!page.isLoading(), kWaitMs);
    QCOMPARE(page.selectedUser()->id, QStringLiteral("cashier-1"));
    std::optional<int> seconds;
    // The number of free attempts is the server's affair, so the loop stops at the first lock-out
    // text and eight is merely the limit. If no lock-out comes, seconds stays empty and the check
    // after the loop fails.
    for (int attempt = 1; attempt <= 8 && !seconds; ++attempt) {
        // Typed anew in each round, because a refusal clears the box.
        page.pinField()->setText(QStringLiteral("1111"));
        awaitTask(page.submit());
        QVERIFY(page.pinError());
        seconds = login::lockoutSeconds(*page.pinError());
        if (!seconds) QCOMPARE(*page.pinError(), QStringLiteral("Wrong PIN. Check it and try again."));
    }
    QVERIFY(seconds);
    // Leaves room for the countdown: after one step at least two seconds remain, so the lock-out
    // cannot run out during the checks.
    QVERIFY(*seconds > 2);
    // Reading the seconds from the message and building the text again must give the same message,
    // so the two functions stay in step.
    QCOMPARE(*page.pinError(), login::lockoutText(*seconds));
    // The same key press clears an ordinary wrong-PIN message, but the lock-out message has to
    // stay.
    page.keypad()->press(QStringLiteral("1"));
    QCOMPARE(*page.pinError(), login::lockoutText(*seconds));
    // An empty optional compares as less than a filled one, so a message without seconds would
    // also end this wait. The exact comparison below rules that out. The limit of 2500 ms covers
    // one tick of a second with time to spare.
    QTRY_VERIFY_WITH_TIMEOUT(page.pinError() && login::lockoutSeconds(*page.pinError()) < seconds, 2500);
    // Exactly one step, for example from 30 to 29, so a countdown that skipped a second would fail
    // here.
    QCOMPARE(*page.pinError(), login::lockoutText(*seconds - 1));
    QVERIFY(!rig.session->isAuthenticated());
}

// Pairs the server's text with what the cashier reads. Known refusals are reworded, with "1
// second" kept singular, while the last two rows expect the text back unchanged.
void SessionStartupTest::signInFailureTexts_data() {
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("shown");
    QTest::newRow("wrong PIN") << "invalid credentials" << "Wrong PIN. Check it and try again.";
    QTest::newRow("locked out") << "too many failed PIN attempts; try again in 29 seconds"
                                << "Too many wrong PINs. Try again in 29 seconds.";
    QTest::newRow("one second") << "too many failed PIN attempts; try again in 1 second"
                                << "Too many wrong PINs. Try again in 1 second.";
    QTest::newRow("inactive member") << "staff member is inactive" << "staff member is inactive";
    QTest::newRow("unreachable") << "Unable to sign in. Check that the local server is reachable."
                                 << "Unable to sign in. Check that the local server is reachable.";
}

void SessionStartupTest::signInFailureTexts() {
    QFETCH(QString, server);
    QFETCH(QString, shown);
    QCOMPARE(login::signInFailureText(server), shown);
    // The lock-out text reads back as its seconds; nothing else does.
    QCOMPARE(login::lockoutSeconds(shown).has_value(), shown.startsWith(QLatin1String("Too many")));
}

void SessionStartupTest::initials_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("initials");
    // The first and the last word count, so Marie is skipped and the result is "AL".
    QTest::newRow("three words") << "Ann Marie Lee" << "AL";
    QTest::newRow("empty") << "" << "?";
    QTest::newRow("blanks") << "   " << "?";
    QTest::newRow("one word") << "zara" << "Z";
    // Tabs and repeated or outer blanks separate words without adding empty ones, and the letters
    // are made upper case.
    QTest::newRow("tabs and spaces") << "  bea \t  cashier " << "BC";
}

void SessionStartupTest::initials() {
    QFETCH(QString, name);
    QFETCH(QString, initials);
    QCOMPARE(login::initialsFor(name), initials);
    // No name at all gives the same mark as an empty or blank one.
    QCOMPARE(login::initialsFor(std::nullopt), QStringLiteral("?"));
    // The underscore becomes a blank and each word gets a capital.
    QCOMPARE(login::roleLabel(QStringLiteral("delivery_person")), QStringLiteral("Delivery Person"));
    QCOMPARE(login::roleLabel(QStringLiteral("shift_lead")), QStringLiteral("Shift Lead"));
}

// Only the server's word that there is no open shift forgets the stored one; no reply keeps it.
void SessionStartupTest::aStoredShiftOutlivesAnUnreachableServer() {
    // A port that was just found free, so no server is expected to answer on it.
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(kelvora::test::FreePort());
    SessionRig offline(closed);
    offline.boxes.main->put(QStringLiteral("currentUserId"), QStringLiteral("cashier-1"));
    offline.boxes.main->put(QStringLiteral("currentShiftId"), QStringLiteral("shift-1"));
    try {
        awaitTask(offline.shifts->validateCurrentShift());
        // Reached only when nothing was thrown. An exception of another type is not caught here
        // and fails the test as well.
        QFAIL("no failure for an unreachable server");
    } catch (const ServerUnreachableError& e) {
        QCOMPARE(e.message(), QStringLiteral("Unable to reach the local POS server."));
    }
    QCOMPARE(offline.boxes.main->getString(QStringLiteral("currentShiftId")), std::optional<QString>(QStringLiteral("shift-1")));

    RealPosServer real;
    std::string why;
    QVERIFY2(real.start(kCatalog, kRoleDefaults, {{"cashier-1", "Bea Cashier", "cashier", "2468"}}, {}, &why), why.c_str());
    SessionRig online(real.origin());
    online.boxes.main->put(QStringLiteral("currentUserId"), QStringLiteral("cashier-1"));
    online.boxes.main->put(QStringLiteral("currentShiftId"), QStringLiteral("shift-1"));
    // Signs in first, so that the server can answer about this cashier. It was never given
    // "shift-1", which exists only in the box.
    awaitTask(online.auth->login(QStringLiteral("cashier-1"), QStringLiteral("2468")));
    QVERIFY(!awaitTask(online.shifts->validateCurrentShift()));
    // The stored id is gone now, in contrast to the offline case above, where the same value
    // survived the failed request.
    QCOMPARE(online.boxes.main->getString(QStringLiteral("currentShiftId")), std::optional<QString>());
    QVERIFY(!online.shifts->currentShift());
}

// Creates a full QApplication, which the widgets in these tests need.
QTEST_MAIN(SessionStartupTest)
#include "session_startup_test.moc"
