// The Export module against the real local server: the local backup file and its crash-safe
// restore (the server run by the app's own manager), the cloud backups through the devcloud as
// backup server, and the spreadsheet exports.
#include <sqlite3.h>
#include <sys/stat.h>

#include <QAbstractButton>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>
#include <nlohmann/json.hpp>

#include "app_main.h"
#include "await_task.h"
#include "components/common/modal_sheet.h"
#include "components/common/toast.h"
#include "controllers/session_controller.h"
#include "core/session/auth_repository.h"
#include "core/net/server_client.h"
#include "core/server_process/server_manager.h"
#include "core/formats/xlsx_reader.h"
#include "screens/login/login_page.h"
#include "screens/more/export/export_data_addon.h"
#include "screens/more/export/export_logic.h"
#include "screens/startup/app_loader.h"
#include "screens/startup/root_window.h"
#include "services/local_backup_files.h"
#include "services/pos_backup_service.h"
#include "support/fake_platform.h"
#include "support/openpyxl_reader.h"
#include "support/real_pos_server.h"
#include "support/signed_in_rig.h"
#include "test_support.h"
#include "theme/theme.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
namespace backupfiles = kelvora::app::backupfiles;

namespace {

// Upper bound in milliseconds for the polling waits. The QTRY macros go on as soon as their
// condition holds, so a large value costs time only when a test is failing.
constexpr int kWaitMs = 60000;
// One PIN serves both sides: seedStore turns it into the stored verifier and the tests sign in
// with it as plain text, so the two can't drift apart.
constexpr const char* kPin = "804613";
// Every key granted in kRoleDefaults also stands in this catalog. A new permission for a test has
// to be added in both places.
constexpr const char* kCatalog = R"([
  {"permissionKey":"settings.device.read","module":"settings","label":"See backups","description":""},
  {"permissionKey":"settings.device.manage","module":"settings","label":"Run backups","description":""},
  {"permissionKey":"products.read","module":"products","label":"Read products","description":""},
  {"permissionKey":"products.write","module":"products","label":"Write products","description":""},
  {"permissionKey":"products.import","module":"products","label":"Import products","description":""},
  {"permissionKey":"categories.read","module":"categories","label":"Read categories","description":""},
  {"permissionKey":"orders.read","module":"orders","label":"Read orders","description":""},
  {"permissionKey":"orders.write","module":"orders","label":"Write orders","description":""},
  {"permissionKey":"customers.read","module":"customers","label":"Read customers","description":""},
  {"permissionKey":"customers.write","module":"customers","label":"Write customers","description":""},
  {"permissionKey":"shifts.open.self","module":"shifts","label":"Open own shift","description":""}
])";
// The cashier has settings.device.read but not settings.device.manage.
// cloudBackupsThroughTheScreen depends on that gap: its clerk must find the local backup tiles
// disabled and be refused a cloud run.
constexpr const char* kRoleDefaults = R"({
  "owner":{"settings.device.read":"allow","settings.device.manage":"allow","products.read":"allow",
           "products.write":"allow","products.import":"allow","categories.read":"allow","orders.read":"allow","orders.write":"allow",
           "customers.read":"allow","customers.write":"allow","shifts.open.self":"allow"},
  "cashier":{"settings.device.read":"allow","products.read":"allow","categories.read":"allow","orders.read":"allow"}})";

// A file that can't be opened gives the same empty array as an empty file, so a missing export
// shows up as a mismatch in the caller's comparison.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncates whatever the path held. The QFile is closed when the function returns, so the bytes
// are on disk before a dialog answer points to them.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Name -> SHA-256 of the four data files (absent ones missing).
QMap<QString, QByteArray> fingerprint(const QString& dataDir) {
    QMap<QString, QByteArray> out;
    // The names come from the app's own table of data files, so a change to that table changes
    // what is compared here.
    for (const auto& f : backupfiles::kDataFiles) {
        const QString path = QDir(dataDir).filePath(QLatin1String(f.name));
        // An absent file gets no entry rather than an empty hash. Comparing two of these maps
        // therefore notices a file that appeared or vanished as well as one whose content changed.
        if (QFile::exists(path))
            out.insert(QLatin1String(f.name), QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256));
    }
    return out;
}

// The first column of the first row of a query on a database the server may be running on.
QString scalar(const QString& dbPath, const char* sql) {
    sqlite3* db = nullptr;
    QString out;
    // Opened without SQLITE_OPEN_CREATE, so a wrong path fails and gives an empty string instead
    // of leaving a new, empty database in the data directory.
    if (sqlite3_open_v2(QFile::encodeName(dbPath).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        // Waits up to five seconds for a lock held by the running server instead of failing at
        // once with SQLITE_BUSY.
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt* stmt = nullptr;
        // The statement is stepped only if it was prepared. A query error and a result without
        // rows both leave the returned string empty.
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        // Has to come before sqlite3_close, which refuses to close a connection with open
        // statements. Finalizing the null statement left by a failed prepare does nothing.
        sqlite3_finalize(stmt);
    }
    // Runs on the failure path too, because sqlite3_open_v2 normally hands back a handle even when
    // it reports an error. Closing a null handle does nothing.
    sqlite3_close(db);
    return out;
}

// A migrated, seeded data directory under `dir` with one owner of that name.
void seedStore(const kelvora::test::TempDir& dir, const std::string& ownerName) {
    std::string output;
    // The server runs once first so that its tables exist when SeedStore fills them. Its output
    // becomes the failure message.
    QVERIFY2(kelvora::test::RunServerOnce(dir, {}, &output), output.c_str());
    // The owner's id is "owner-1" in every store seeded here, and only the name differs. Reading
    // the name of owner-1 therefore tells which store's database is in place. License 42 is also
    // the one named in the devcloud fixture of the cloud test.
    kelvora::test::SeedStore(dir,
                             {{"license_id", "42"}, {"permission_catalog_json", kCatalog},
                              {"permission_default_role_policies_json", kRoleDefaults}},
                             42, {{"owner-1", ownerName, "owner", kelvora::server::security::MakePortablePinVerifier(kPin, 10000)}});
}

// A backup file of another store, whose only staff member is "Bea Backup".
QByteArray otherStoresBackup() {
    // The other store lives only as long as this call. What leaves it is the finished backup text,
    // which no longer needs the directory.
    kelvora::test::TempDir other;
    seedStore(other, "Bea Backup");
    return backupfiles::buildBackupFile(QString::fromStdString(other.str()) + QStringLiteral("/data"),
                                        QDateTime::currentDateTimeUtc());
}

// The real server started and stopped by the app's own manager in a seeded support directory.
struct ManagedServer {
    // The order matters: the data directory is seeded first, then PORT and CLOUD_API_URL are set,
    // and only then is the server started, so that it finds both variables in its environment. The
    // constructor ends once the manager reports ready, and the tests can read the process id
    // straight away.
    ManagedServer() {
        seedStore(dir, "Olga Owner");
        port = kelvora::test::FreePort();
        qputenv("PORT", QByteArray::number(port));
        // Points the cloud address at a local port on which the test starts nothing, so these
        // tests don't depend on an outside service.
        qputenv("CLOUD_API_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(kelvora::test::FreePort()));
        server = std::make_unique<POSServerService>(ServerClientSettings{origin()});
        ServerManagerConfig config;
        config.supportDir = support();
        config.assetPath = QStringLiteral(KELVORA_SERVER_BINARY);
        // The lambda keeps a plain pointer to the client. That holds because `server` is declared
        // before `manager`, and members are destroyed in reverse order, so the client outlives the
        // manager's configuration.
        config.checkHealth = [s = server.get()] { return s->checkHealth(); };
        config.port = port;
        manager = std::make_unique<PosServerManager>(config);
        awaitTask(manager->initializeAndStart(QStringLiteral("export-test")));
        // Spins the event loop until the server is ready. On a timeout the macro records the
        // failure and returns from the constructor.
        QTRY_VERIFY_WITH_TIMEOUT(manager->ready()->isCompleted(), kWaitMs);
    }
    // The server is stopped and waited for while its client and data directory still exist, since
    // members are destroyed only after this body. The variables are cleared last so that the next
    // test starts without them.
    ~ManagedServer() {
        awaitTask(manager->stopAndWait());
        qunsetenv("PORT");
        qunsetenv("CLOUD_API_URL");
    }
    QString support() const { return QString::fromStdString(dir.str()); }
    QString dataDir() const { return support() + QStringLiteral("/data"); }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
    // Builds a service whose permission check says yes to everything. Tests of a refusal or of an
    // occupied port construct their own with other callbacks. A shorter `restartLimit` lets a test
    // reach the failed restart sooner than the default 30 seconds.
    PosBackupService service(std::chrono::milliseconds restartLimit = std::chrono::milliseconds(30000)) {
        return PosBackupService({*server, *manager, dialogs, support(), [](const QString&) { return true; }, {},
                                 restartLimit, {}});
    }

    // Declared first and so destroyed last, after the manager and the client that work with the
    // directory.
    kelvora::test::TempDir dir;
    int port = 0;
    // Tests queue a path in `answers` before each call that should go through, and read from
    // `requests` what the service asked for. With no answer queued, the dialog counts as
    // cancelled.
    testing::FakeFileDialogs dialogs;
    std::unique_ptr<POSServerService> server;
    // Declared after `server` because its health check holds a pointer to that object.
    std::unique_ptr<PosServerManager> manager;
};

// The app itself over a seeded support directory (its manager starts the real server).
std::unique_ptr<AppContext> startAppIn(const QString& support, int port, testing::FakeFileDialogs** dialogs) {
    testing::FakePlatform fake(support);
    *dialogs = fake.fileDialogs;
    // The origin must name the same port that the caller has already put in PORT. Otherwise the
    // app would look for its server where none is listening.
    StartupOptions options;
    options.serverAsset = QStringLiteral(KELVORA_SERVER_BINARY);
    options.serverVersion = QStringLiteral("export-test");
    options.serverOrigin = QStringLiteral("http://127.0.0.1:%1").arg(port);
    return startApp(std::move(fake.registry), options);
}

QStringList loginNames(AppContext& app) {
    // The cast gives null when the session page is something other than a login page.
    auto* login = qobject_cast<LoginPage*>(app.rootWindow().loader()->sessionPage());
    QStringList names;
    // An empty list stands for "not there yet" as well as for "no users". Callers therefore poll
    // with QTRY_COMPARE until the expected names appear.
    if (!login || login->isLoading()) return names;
    for (const AppUser& u : login->users()) names << u.name;
    return names;
}

QStringList labelTexts(QWidget* root) {
    // Searches all descendants, but a label counts as visible only if its ancestors are shown too.
    // The host widget must have been shown before this is called.
    QStringList out;
    for (QLabel* l : root->findChildren<QLabel*>())
        if (l->isVisible()) out << l->text();
    return out;
}

}  // namespace

// Qt Test runs the private slots as tests in the order of declaration. They share no members: each
// one builds its own directories, ports and servers, so a single test can be run by itself.
class ExportBackupTest : public QObject {
    Q_OBJECT

  private slots:
    void localFileHoldsTheDataFilesPrivately();
    void rejectedRestoresTouchNothing();
    void unstartableDatabaseIsRolledBack();
    void restoreEndsOnTheSignInOfTheBackupsData();
    void restoreCutShortIsRolledBackAtTheNextStart();
    void cloudBackupsThroughTheScreen();
    void productWorkbook();
    void salesWorkbookAgainstTheServer();
    // Qt Test pairs this slot with stockCells through the _data suffix and runs stockCells once
    // for each row it adds. Renaming one means renaming the other.
    void stockCells_data();
    void stockCells();
};

// Starts with the exact text of a small backup, then takes a real server through a cancelled, a
// successful, a blocked and a forbidden export. The process id shows which of them stopped the
// server.
void ExportBackupTest::localFileHoldsTheDataFilesPrivately() {
    // A data directory with pos.db only: exactly three members, in order.
    QTemporaryDir only;
    // The length is given because the text has a zero byte in it: 15 characters, the zero and
    // "abc" make 19 bytes. Without the length the array would end after 15.
    writeAll(only.filePath(QStringLiteral("pos.db")), QByteArray("SQLite format 3\0abc", 19));
    // A fixed UTC time makes the whole file predictable, down to the milliseconds: 17:05:09 and
    // 123 ms become 17:05:09.123Z.
    const QByteArray text = backupfiles::buildBackupFile(only.path(), QDateTime(QDate(2025, 3, 1), QTime(17, 5, 9, 123), Qt::UTC));
    // Data files that don't exist are left out of the JSON altogether, not written as null or
    // empty text.
    QCOMPARE(text, QByteArray(R"({"version":1,"createdAt":"2025-03-01T17:05:09.123Z","databaseBase64":")") +
                       QByteArray("SQLite format 3\0abc", 19).toBase64() + "\"}");

    ManagedServer m;
    PosBackupService service = m.service();
    // Remembered so that an unchanged id later proves the server was left running, and a different
    // one proves it was restarted.
    const qint64 pid = m.manager->processId();
    // Cancelled: the server is never stopped.
    QCOMPARE(awaitTask(service.exportBackup()), std::optional<QString>(PosBackupService::kCancelled));
    QCOMPARE(m.manager->processId(), pid);
    // The fake records a request even when it answers with a cancel, so the title and the
    // suggested name can be checked here.
    QCOMPARE(m.dialogs.requests.last().title, QStringLiteral("Save POS backup"));
    QVERIFY(m.dialogs.requests.last().suggestedName.startsWith(QStringLiteral("kelvora_pos_backup_")));

    QTemporaryDir out;
    // The upper-case ending is deliberate. The service doesn't take ".JSON" for the ending it
    // wants and appends its own, so the file becomes x.JSON.json.
    m.dialogs.answers.push_back(out.filePath(QStringLiteral("x.JSON")));
    // An empty optional means success. Otherwise the result holds the message for the user.
    QCOMPARE(awaitTask(service.exportBackup()), std::optional<QString>());
    const QString saved = out.filePath(QStringLiteral("x.JSON.json"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(saved).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. 0600 lets only the owner read
    // or write the file, which matters because it holds the whole database and can hold the local
    // secret key.
    QCOMPARE(st.st_mode & 0777, 0600u);
    const QJsonObject file = QJsonDocument::fromJson(readAll(saved)).object();
    QCOMPARE(file.value(QStringLiteral("version")), QJsonValue(1));
    QVERIFY(QByteArray::fromBase64(file.value(QStringLiteral("databaseBase64")).toString().toLatin1()).startsWith("SQLite format 3"));
    // Either outcome is accepted, as long as the backup and the data directory agree: the key is
    // in the file exactly when it exists on disk.
    QCOMPARE(file.contains(QStringLiteral("localSecretKeyBase64")), QFile::exists(m.dataDir() + QStringLiteral("/local_secret.key")));
    // Stopped and started again, healthy.
    QVERIFY(m.manager->processId() != pid);
    QVERIFY(awaitTask(m.server->checkHealth()));

    // Something else keeps answering on the port: nothing is read.
    PosBackupService stubborn({*m.server, *m.manager, m.dialogs, m.support(), [](const QString&) { return true; },
                               []() -> QCoro::Task<bool> { co_return true; }, std::chrono::milliseconds(30000), {}});
    m.dialogs.answers.push_back(out.filePath(QStringLiteral("y.json")));
    // The probe handed to this service always says that the port is still answered, so the service
    // must give up instead of copying files that might be in use.
    QCOMPARE(awaitTask(stubborn.exportBackup()), std::optional<QString>(PosBackupService::kServerStillRunning));
    QVERIFY(!QFile::exists(out.filePath(QStringLiteral("y.json"))));
    // Giving up must not leave the shop without a server: it is healthy again after the failed
    // export.
    QVERIFY(awaitTask(m.server->checkHealth()));

    // Without the manage permission the service refuses before any dialog.
    PosBackupService refused({*m.server, *m.manager, m.dialogs, m.support(), [](const QString&) { return false; }});
    // The count before the two refused calls. If it is the same afterwards, neither of them opened
    // a dialog.
    const auto asked = m.dialogs.requests.size();
    QCOMPARE(awaitTask(refused.exportBackup()), std::optional<QString>(PosBackupService::kNotAllowed));
    QCOMPARE(awaitTask(refused.restoreBackup()), std::optional<QString>(PosBackupService::kNotAllowed));
    QCOMPARE(m.dialogs.requests.size(), asked);
}

// Feeds the restore a series of bad files, each answered through the dialog, and then checks once
// at the end that none of them stopped the server or changed its data.
void ExportBackupTest::rejectedRestoresTouchNothing() {
    // The cases build on a genuine database from a real backup, so each of them fails for its own
    // defect and not because of poor test data.
    const QByteArray goodDatabase = QByteArray::fromBase64(
        QJsonDocument::fromJson(otherStoresBackup()).object().value(QStringLiteral("databaseBase64")).toString().toLatin1());
    QByteArray corrupt = goodDatabase;
    // The first 4096 bytes stay intact, so the file still begins like an SQLite database and
    // passes that check. Only the integrity check can find the damage behind them.
    for (qsizetype i = 4096; i < corrupt.size(); ++i) corrupt[i] = char(0x5A);  // every page after the first
    ManagedServer m;
    PosBackupService service = m.service();
    const qint64 pid = m.manager->processId();
    // The running server's own reads and writes (its sync at start) move its -wal and -shm files;
    // the database file and the key stay as they are unless a restore replaces them.
    const auto settled = [&m] {
        // Dropping the two side files keeps the comparison strict for the rest while ignoring what
        // the live server changes by itself.
        auto files = fingerprint(m.dataDir());
        files.remove(QStringLiteral("pos.db-wal"));
        files.remove(QStringLiteral("pos.db-shm"));
        return files;
    };
    const auto before = settled();
    QTemporaryDir files;
    const QString good = QString::fromLatin1(goodDatabase.toBase64());
    // Each case carries its own file text and the message it must give. The first two messages
    // stand alone, while the others follow "Failed to restore backup: ". The "version 2" case does
    // contain databaseBase64, so what it shows is the refusal of the version.
    const struct {
        const char* name;
        QByteArray text;
        QString expected;
        // Set where only the beginning of the message is fixed. The other messages must match in
        // full.
        bool prefixOnly;
    } cases[] = {
        {"an array", "[1,2]", QStringLiteral("Invalid backup file"), false},
        {"version 2", R"({"version":2,"databaseBase64":"AAAA"})", QStringLiteral("Unsupported backup version"), false},
        {"only version", R"({"version":1})", QStringLiteral("Failed to restore backup: Backup file is missing databaseBase64"), false},
        {"bad walBase64", (R"({"version":1,"databaseBase64":")" + good + R"(","walBase64":"@@@=")").toUtf8() + "}",
         QStringLiteral("Failed to restore backup: walBase64 is not valid Base64"), false},
        {"no SQLite bytes", R"({"version":1,"databaseBase64":"aGVsbG8gd29ybGQ="})",
         QStringLiteral("Failed to restore backup: the backup's database is not an SQLite database"), false},
        {"corrupt pages", (R"({"version":1,"databaseBase64":")" + QString::fromLatin1(corrupt.toBase64()) + "\"}").toUtf8(),
         QStringLiteral("Failed to restore backup: the backup's database failed its integrity check"), true},
        {"not JSON", "{oops", QStringLiteral("Failed to restore backup: the file is not JSON"), true},
    };
    // One service and one server go through all the cases, so a trace left by an early case would
    // still be seen by the checks after the loop.
    for (const auto& c : cases) {
        const QString path = files.filePath(QLatin1String(c.name) + QStringLiteral(".json"));
        writeAll(path, c.text);
        m.dialogs.answers.push_back(path);
        const std::optional<QString> result = awaitTask(service.restoreBackup());
        // An empty optional would mean that the restore went through, so it has to be ruled out
        // before the message is read.
        QVERIFY2(result.has_value(), c.name);
        if (c.prefixOnly)
            QVERIFY2(result->startsWith(c.expected), qPrintable(QString::fromLatin1(c.name) + QStringLiteral(": ") + *result));
        else
            QCOMPARE(*result, c.expected);
    }
    // Checked before the server stopped: the same process, the same files, no copy, healthy.
    QCOMPARE(m.manager->processId(), pid);
    QCOMPARE(settled(), before);
    // A pre-restore directory is created only once a restore begins to replace files, so finding
    // none shows that no case got that far.
    QVERIFY(QDir(m.dataDir()).entryList({QStringLiteral("pre-restore-*")}, QDir::Dirs).isEmpty());
    QVERIFY(awaitTask(m.server->checkHealth()));
}

// Covers the failure that no check of the file can foresee: the backup is accepted, the files are
// replaced, and only then does the server fail to start. The previous data must come back without
// the user doing anything.
void ExportBackupTest::unstartableDatabaseIsRolledBack() {
    // A sound SQLite file that the server refuses to migrate.
    QTemporaryDir scratch;
    const QByteArray dbPath = QFile::encodeName(scratch.filePath(QStringLiteral("bad.db")));
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(dbPath.constData(), &db), SQLITE_OK);
    // The view takes the name of a table the server uses. SQLite sees nothing wrong with the file,
    // so the restore goes on as far as the restart.
    QCOMPARE(sqlite3_exec(db, "CREATE VIEW staffs AS SELECT 1 AS id", nullptr, nullptr, nullptr), SQLITE_OK);
    // Closed before the file is read back, so that the backup is made from a finished database.
    sqlite3_close(db);
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("bad.json"));
    writeAll(path, R"({"version":1,"databaseBase64":")" + readAll(QFile::decodeName(dbPath)).toBase64() + "\"}");

    ManagedServer m;
    // The server can't come up on this data, so the service waits out its limit. Six seconds keeps
    // the test short.
    PosBackupService service = m.service(std::chrono::milliseconds(6000));
    m.dialogs.answers.push_back(path);
    QCOMPARE(awaitTask(service.restoreBackup()),
             std::optional<QString>(QStringLiteral(
                 "Failed to restore backup: the POS server did not start on the restored data, so the previous data was put back")));
    QVERIFY(awaitTask(m.server->checkHealth()));
    // The name is read from the database file itself, which shows that the old data is back and
    // not merely that some server is answering.
    QCOMPARE(scalar(m.dataDir() + QStringLiteral("/pos.db"), "SELECT name FROM staffs WHERE id = 'owner-1'"), QStringLiteral("Olga Owner"));
    // The marker must be gone after the rollback, or the next start would take this restore for an
    // interrupted one.
    QVERIFY(!QFile::exists(m.dataDir() + QStringLiteral("/restore-in-progress")));
    // The copy of the previous files is kept even though it has already been put back.
    QCOMPARE(QDir(m.dataDir()).entryList({QStringLiteral("pre-restore-*")}, QDir::Dirs).size(), 1);
}

// Runs a successful restore the way a user does, by a click in the export screen, with the whole
// app around it. It follows the app from the signed-in main page back to a login page that lists
// the restored store's staff.
void ExportBackupTest::restoreEndsOnTheSignInOfTheBackupsData() {
    const QByteArray backup = otherStoresBackup();
    kelvora::test::TempDir dir;
    seedStore(dir, "Olga Owner");
    const int port = kelvora::test::FreePort();
    qputenv("PORT", QByteArray::number(port));
    qputenv("CLOUD_API_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(kelvora::test::FreePort()));
    const QString support = QString::fromStdString(dir.str());
    const QString data = support + QStringLiteral("/data");
    testing::FakeFileDialogs* dialogs = nullptr;
    std::unique_ptr<AppContext> app = startAppIn(support, port, &dialogs);
    // Waiting for the name covers the whole start: the server is up, the login page is showing and
    // its user list has loaded.
    QTRY_COMPARE_WITH_TIMEOUT(loginNames(*app), QStringList{QStringLiteral("Olga Owner")}, kWaitMs);
    awaitTask(app->sessionController().login(QStringLiteral("owner-1"), QString::fromLatin1(kPin)));
    QTRY_VERIFY_WITH_TIMEOUT(app->rootWindow().loader()->showsMain(), kWaitMs);

    // The screen gets a window of its own but is wired to the app's real services and session. A
    // sign-out caused by the restore therefore reaches the app's root window.
    QWidget host;
    host.resize(900, 700);
    auto* screen = new ExportDataAddon({app->server(), app->serverManager(), app->platform().fileDialogs(), app->auth(),
                                        app->sessionController(), support},
                                       &host);
    screen->resize(host.size());
    host.show();
    QVERIFY(screen->tile(ExportDataAddon::RestoreLocalBackup)->isEnabled());
    // Noted before the restore, because whether a write-ahead log exists at this moment is up to
    // the running server. The copy is compared with this value further down.
    const bool hadWal = QFile::exists(data + QStringLiteral("/pos.db-wal"));

    QTemporaryDir files;
    writeAll(files.filePath(QStringLiteral("b.json")), backup);
    dialogs->answers.push_back(files.filePath(QStringLiteral("b.json")));
    QTest::mouseClick(screen->tile(ExportDataAddon::RestoreLocalBackup), Qt::LeftButton);
    // The click is delivered synchronously and the file choice is already queued, so the progress
    // dialog must exist as soon as mouseClick returns.
    QVERIFY(screen->progressDialog() != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(screen->progressDialog() == nullptr, kWaitMs);
    // The restored database has its own staff, so the old session can't go on and the app has to
    // return to the login page.
    QTRY_VERIFY_WITH_TIMEOUT(app->rootWindow().loader()->showsLogin(), kWaitMs);
    QVERIFY(!app->sessionController().isAuthenticated());
    // Both stores know the user as owner-1, so only the changed name proves that the list was
    // loaded from the restored data.
    QTRY_COMPARE_WITH_TIMEOUT(loginNames(*app), QStringList{QStringLiteral("Bea Backup")}, kWaitMs);

    // The previous files are kept; the old write-ahead log did not stay beside the new database.
    const QStringList copies = QDir(data).entryList({QStringLiteral("pre-restore-*")}, QDir::Dirs);
    QCOMPARE(copies.size(), 1);
    QVERIFY(QFile::exists(data + u'/' + copies[0] + QStringLiteral("/pos.db")));
    // The log has to be in the copy if there was one, because it may hold changes not yet written
    // to pos.db. Without it the copy could be incomplete.
    QCOMPARE(QFile::exists(data + u'/' + copies[0] + QStringLiteral("/pos.db-wal")), hadWal);
    QVERIFY(!QFile::exists(data + QStringLiteral("/restore-in-progress")));
    // No temporary file may remain once the new files have been renamed into place.
    QVERIFY(QDir(data).entryList({QStringLiteral("*.restore-tmp")}, QDir::Files).isEmpty());

    // The spy is connected before quit is called so that the signal can't be missed.
    QSignalSpy quit(app.get(), &AppContext::quitFinished);
    app->quit();
    QVERIFY(quit.wait(kWaitMs));
    qunsetenv("PORT");
    qunsetenv("CLOUD_API_URL");
}

// Stops a restore halfway by throwing from its step callback, then starts the app again on the
// same directory. The marker file and the numbered copy are what let the second start find and
// undo the half-done restore.
void ExportBackupTest::restoreCutShortIsRolledBackAtTheNextStart() {
    // Checked and decoded up front, because applyRestore takes the parsed backup and not the file
    // text.
    const backupfiles::CheckedBackup backup = backupfiles::checkBackupFile(otherStoresBackup());
    kelvora::test::TempDir dir;
    seedStore(dir, "Olga Owner");
    const int port = kelvora::test::FreePort();
    qputenv("PORT", QByteArray::number(port));
    qputenv("CLOUD_API_URL", QByteArray("http://127.0.0.1:") + QByteArray::number(kelvora::test::FreePort()));
    const QString support = QString::fromStdString(dir.str());
    const QString data = support + QStringLiteral("/data");
    testing::FakeFileDialogs* dialogs = nullptr;
    {
        std::unique_ptr<AppContext> app = startAppIn(support, port, &dialogs);
        QTRY_COMPARE_WITH_TIMEOUT(loginNames(*app), QStringList{QStringLiteral("Olga Owner")}, kWaitMs);
        // applyRestore is called directly here, without the service that normally stops the
        // server, so the test must stop it before files are exchanged under it.
        awaitTask(app->serverManager().shutdown());
        // The app ends right after the new database was renamed into place.
        struct Cut {};
        // Tells a real interruption from a restore that ran to its end. If the step were renamed,
        // the callback would never throw and the check on this flag would fail.
        bool cut = false;
        try {
            // The number becomes part of the copy's name, pre-restore-1700000000000, which is how
            // the test finds the directory again below.
            backupfiles::applyRestore(data, backup, 1700000000000, [](const QString& step) {
                // Throwing right after this step leaves the later ones undone, among them the
                // removal of the marker.
                if (step == QLatin1String("placed pos.db")) throw Cut{};
            });
        } catch (const Cut&) {
            cut = true;
        }
        QVERIFY(cut);
        QVERIFY(QFile::exists(data + QStringLiteral("/restore-in-progress")));
        // Confirms that the state is truly half-done: the new store's database is already in place
        // while the marker still stands. Otherwise the rollback below would have nothing to undo.
        QCOMPARE(scalar(data + QStringLiteral("/pos.db"), "SELECT name FROM staffs WHERE id = 'owner-1'"), QStringLiteral("Bea Backup"));
        app->quit();
        // The app has to be gone before the block ends, so that the second start finds the port
        // and the files free.
        QTRY_VERIFY_WITH_TIMEOUT(app->hasQuit(), kWaitMs);
    }
    // Taken before the second start, so the expected content can't be affected by the rollback it
    // is compared with.
    const auto copy = fingerprint(data + QStringLiteral("/pre-restore-1700000000000"));
    std::unique_ptr<AppContext> again = startAppIn(support, port, &dialogs);
    // Rolled back before the server started: the copy's files, the old staff.
    QVERIFY(!QFile::exists(data + QStringLiteral("/restore-in-progress")));
    // Only pos.db is compared, since a starting server may already be changing its side files.
    QCOMPARE(fingerprint(data).value(QStringLiteral("pos.db")), copy.value(QStringLiteral("pos.db")));
    QTRY_COMPARE_WITH_TIMEOUT(loginNames(*again), QStringList{QStringLiteral("Olga Owner")}, kWaitMs);
    QSignalSpy quit(again.get(), &AppContext::quitFinished);
    again->quit();
    QVERIFY(quit.wait(kWaitMs));
    qunsetenv("PORT");
    qunsetenv("CLOUD_API_URL");
}

// Connects three parts: the devcloud as backup server, a real local server registered with it, and
// the export screen. The owner first sees an empty list and then runs a backup. After that the
// cashier is refused the same run.
void ExportBackupTest::cloudBackupsThroughTheScreen() {
    kelvora::test::TempDir cloudDir;
    int cloudPort = 0;
    // The device id, the secret and the license must match what the local server is given below. A
    // change on one side only would make the backup server turn the device away.
    const std::string fixture =
        R"({"routes":{},"backup":{"devices":[{"deviceId":"term-A","secret":"secret-A","licenseId":42}]}})";
    auto cloud = kelvora::test::StartDevCloud(cloudDir, fixture, cloudPort);
    // StartDevCloud fills in the port. It must be known before the local server starts, because
    // the address is part of that server's settings.
    QVERIFY(cloudPort > 0);
    test::RealPosServer real;
    std::string why;
    QVERIFY2(real.start(kCatalog, kRoleDefaults, {{"owner-1", "Olga Owner", "owner", kPin}, {"clerk-1", "Cal Clerk", "cashier", kPin}},
                        {{"license_device_id", "term-A"},
                         {"backup_server_url", "http://127.0.0.1:" + std::to_string(cloudPort)},
                         {"backup_device_secret", "secret-A"}},
                        &why),
             why.c_str());
    test::SignedInRig rig(real.origin());
    testing::FakeFileDialogs dialogs;
    QWidget host;
    host.resize(900, 760);
    auto* screen = new ExportDataAddon({*rig.server, *rig.manager, dialogs, *rig.auth, *rig.session, rig.dir.path()}, &host);
    screen->resize(host.size());
    host.show();
    ToastHost* toasts = ToastHost::of(&host);

    // The screen was built before anyone signed in, so the enabled tiles checked next also show
    // that it follows changes of the session.
    awaitTask(rig.session->login(QStringLiteral("owner-1"), QString::fromLatin1(kPin)));
    QVERIFY(screen->tile(ExportDataAddon::ExportLocalBackup)->isEnabled());
    QVERIFY(screen->tile(ExportDataAddon::RestoreLocalBackup)->isEnabled());

    // None yet: the latest card with dashes, and no recent backups.
    QTest::mouseClick(screen->tile(ExportDataAddon::ViewCloudBackups), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(labelTexts(&host).contains(QStringLiteral("Cloud Backups")), kWaitMs);
    QVERIFY(screen->progressDialog() == nullptr);
    // One snapshot of the visible labels is used for all the lines, so they are known to be on
    // screen at the same time.
    const QStringList sheet = labelTexts(&host);
    for (const char* line : {"Latest Backup", "Unknown backup", "Created: -", "Size: - bytes", "Object: -",
                             "Recent Backups", "No completed cloud backups found."})
        QVERIFY2(sheet.contains(QLatin1String(line)), line);
    // Closed so that the sheet doesn't lie over the tile that is clicked next.
    for (ModalSheet* s : host.findChildren<ModalSheet*>()) s->close();

    // A run.
    QTest::mouseClick(screen->tile(ExportDataAddon::RunCloudBackup), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(toasts->currentMessage().startsWith(QStringLiteral("Cloud backup completed: ")), kWaitMs);
    // Something must follow the fixed text, so a completion message without any detail after the
    // colon fails here.
    QVERIFY(toasts->currentMessage().size() > int(qstrlen("Cloud backup completed: ")));
    QVERIFY(screen->progressDialog() == nullptr);

    // A cashier may look but not run, nor save or restore the local file.
    awaitTask(rig.session->logout());
    awaitTask(rig.session->login(QStringLiteral("clerk-1"), QString::fromLatin1(kPin)));
    // The same screen object is still in use. The tiles have to react to the change from owner to
    // cashier without being rebuilt.
    QVERIFY(!screen->tile(ExportDataAddon::ExportLocalBackup)->isEnabled());
    QVERIFY(!screen->tile(ExportDataAddon::RestoreLocalBackup)->isEnabled());
    QTest::mouseClick(screen->tile(ExportDataAddon::RunCloudBackup), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(toasts->currentMessage(),
                              QStringLiteral("Your POS account cannot access backups. Check its device settings permissions, then sync."),
                              kWaitMs);
    // The colour marks the toast as a failure, so the refusal can't pass for an ordinary notice.
    QCOMPARE(toasts->currentColor(), theme::kFailure);
    // The main window's backup chip keeps the same short text.
    rig.boxes.configs->put(QStringLiteral("backup_enabled"), QStringLiteral("true"));
    // The session controller has its own way to start a backup besides the screen. Both must turn
    // the server's refusal into the same sentence.
    awaitTask(rig.session->runManualBackup());
    QCOMPARE(rig.session->backupError(), std::optional<QString>(QStringLiteral(
                                             "Your POS account cannot access backups. Check its device settings permissions, then sync.")));
}

// The product export writes its prices as the screens show them, 25.75 and not 2575, with the
// money format of the branch's currency, read back by the app's reader and by openpyxl; the same
// workbook imported into another store gives back the same prices.
void ExportBackupTest::productWorkbook() {
    test::RealPosServer real;
    std::string why;
    QVERIFY2(real.start(kCatalog, kRoleDefaults, {{"owner-1", "Olga Owner", "owner", kPin}}, {}, &why), why.c_str());
    test::SignedInRig rig(real.origin());
    awaitTask(rig.session->login(QStringLiteral("owner-1"), QString::fromLatin1(kPin)));
    testing::FakeFileDialogs dialogs;
    // ExportMoney sets 100 minor units to one unit and AED as the currency, so a stored price of
    // 2575 is written as 2575 / 100 = 25.75.
    ExportLogic logic(*rig.server, dialogs, nullptr, std::nullopt, ExportMoney{100, QStringLiteral("AED")});
    QCOMPARE(awaitTask(logic.exportProducts()), std::optional<QString>(QStringLiteral("No products to export")));
    // The empty store is noticed before the user is asked for a file name.
    QVERIFY(dialogs.requests.isEmpty());

    // This is the test's own API client. It signs in separately from the app session in the rig.
    real.api().SignIn("owner-1", kPin);
    QCOMPARE(real.api().Post("/v1/products", {{"name", "Mint Tea"}, {"price", 2575}, {"costPrice", 1230}}).status, 201);
    // The two extremes in one product: 123456789 needs all nine digits kept as 1234567.89, and 5
    // needs its leading zeros as 0.05. Rounding or dropped digits would show in either.
    QCOMPARE(real.api().Post("/v1/products", {{"name", "Big Urn"}, {"price", 123456789}, {"costPrice", 5}}).status, 201);
    QTemporaryDir out;
    // Neither the folder nor the ending exists yet. The export has to create "nested" and append
    // .xlsx.
    dialogs.answers.push_back(out.filePath(QStringLiteral("nested/products")));
    QCOMPARE(awaitTask(logic.exportProducts()), std::optional<QString>());
    QCOMPARE(dialogs.requests.last().title, QStringLiteral("Save Excel File"));
    QVERIFY(dialogs.requests.last().suggestedName.startsWith(QStringLiteral("products_")));
    const QString path = out.filePath(QStringLiteral("nested/products.xlsx"));
    const XlsxReader book(readAll(path));
    QCOMPARE(book.sheetNames(), QStringList{QStringLiteral("Products")});
    QList<QStringList> rows = book.readSheet();
    QCOMPARE(rows.value(0), (QStringList{"Name", "Barcode", "Price", "Cost Price", "Category ID", "Category Name", "Stock", "Unit", "Image URL"}));
    // Sorts by name below the heading row, so the checks don't depend on the order in which the
    // server lists its products.
    std::sort(rows.begin() + 1, rows.end());
    QCOMPARE(rows.value(1).value(0), QStringLiteral("Big Urn"));
    QCOMPARE(rows.value(1).value(2), QStringLiteral("1234567.89"));
    QCOMPARE(rows.value(1).value(3), QStringLiteral("0.05"));
    QCOMPARE(rows.value(2).value(0), QStringLiteral("Mint Tea"));
    QCOMPARE(rows.value(2).value(2), QStringLiteral("25.75"));
    // The cost of 1230 is 12.30, but the cell holds a number and not text, so the trailing zero is
    // not there when it is read back.
    QCOMPARE(rows.value(2).value(3), QStringLiteral("12.3"));
    // The product was created without a category, and the export writes a word for that instead of
    // an empty cell.
    QCOMPARE(rows.value(2).value(5), QStringLiteral("Unknown"));

    // openpyxl: numbers, the money format on the price and cost cells only.
    const std::optional<QString> said = test::readWithOpenpyxl(
        QStringLiteral("ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                       "for row in sorted(ws.iter_rows(min_row=2), key=lambda r: r[0].value):\n"
                       "    print(row[0].value, repr(row[2].value), row[2].number_format, repr(row[3].value),\n"
                       "          row[3].number_format, row[6].number_format)\n"),
        path);
    // QSKIP leaves the test at this point. The checks that need only the app's own reader are
    // placed above it so that they run on a machine without openpyxl too.
    if (!said) QSKIP("openpyxl is not installed");
    // The last column is the stock cell's format. General shows that the money format didn't
    // spread to a plain count.
    QCOMPARE(said->split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("Big Urn 1234567.89 #,##0.00 \"AED\" 0.05 #,##0.00 \"AED\" General"),
                          QStringLiteral("Mint Tea 25.75 #,##0.00 \"AED\" 12.3 #,##0.00 \"AED\" General")}));

    // Imported into a store of its own: the same prices and costs, in minor units.
    test::RealPosServer other;
    // The second store starts empty, so the counts and prices below can come only from the
    // workbook.
    QVERIFY2(other.start(kCatalog, kRoleDefaults, {{"owner-1", "Olga Owner", "owner", kPin}}, {}, &why), why.c_str());
    other.api().SignIn("owner-1", kPin);
    const kelvora::test::ApiReply imported =
        other.api().Upload("/v1/products/import", "products.xlsx", readAll(path).toStdString());
    QCOMPARE(imported.status, 200);
    // The default of -1 makes a missing field fail instead of passing for a count.
    QCOMPARE(imported.data().value("success", -1), 2);
    QCOMPARE(imported.data().value("failed", -1), 0);
    // The way back: the cell's 25.75 must become exactly 2575 minor units again. A conversion that
    // cut off a floating-point product could land one unit lower.
    QCOMPARE(test::queryNumber(other, "SELECT v.selling_price FROM product_variants v JOIN products p ON p.id = v.product_id"
                                      " WHERE p.name = 'Mint Tea'"), 2575);
    QCOMPARE(test::queryNumber(other, "SELECT v.cost_price FROM product_variants v JOIN products p ON p.id = v.product_id"
                                      " WHERE p.name = 'Mint Tea'"), 1230);
    QCOMPARE(test::queryNumber(other, "SELECT v.selling_price FROM product_variants v JOIN products p ON p.id = v.product_id"
                                      " WHERE p.name = 'Big Urn'"), 123456789);
    // The price is stored on the product as well as on its variant, and the import has to fill
    // both.
    QCOMPARE(test::queryNumber(other, "SELECT base_price FROM products WHERE name = 'Big Urn'"), 123456789);
}

// The sales export of orders the real server saved, read back by the app's reader and by
// openpyxl: the bill number, the customer's name and whether the order is finalized come from
// what the server sends.
void ExportBackupTest::salesWorkbookAgainstTheServer() {
    // Saves two orders that differ in everything the sheet has to tell apart: one paid by a named
    // customer, the other unpaid and without a customer. Expected bill numbers come from the
    // server's replies, so they don't rely on how it numbers orders.
    test::RealPosServer real;
    std::string why;
    QVERIFY2(real.start(kCatalog, kRoleDefaults, {{"owner-1", "Olga Owner", "owner", kPin}}, {}, &why), why.c_str());
    test::SignedInRig rig(real.origin());
    awaitTask(rig.session->login(QStringLiteral("owner-1"), QString::fromLatin1(kPin)));
    real.api().SignIn("owner-1", kPin);
    const kelvora::test::ApiReply bun = real.api().Post("/v1/products", {{"name", "Bun"}, {"price", 895}});
    QCOMPARE(bun.status, 201);
    // Both orders carry this shift's id, so it has to be opened before the first of them is
    // posted.
    const kelvora::test::ApiReply shift = real.api().Post("/v1/shifts/open", {{"staffId", "owner-1"}, {"openingCash", 0}});
    QCOMPARE(shift.status, 201);
    // The accented letter checks that the name survives the path from the server through the
    // workbook to both readers.
    const kelvora::test::ApiReply carla = real.api().Post("/v1/customers", {{"name", "Carla Díaz"}});
    QCOMPARE(carla.status, 201);
    // Only the payments and the customer vary between the orders. The single item, one Bun at 895,
    // is the same, so both totals are 8.95.
    const auto order = [&](nlohmann::json payments, nlohmann::json customer) {
        nlohmann::json body = {{"orderType", "pickup"}, {"orderChannel", "pos"}, {"orderContext", "counter"},
                               {"openedByUserId", "owner-1"}, {"shiftId", shift.data()["id"]},
                               {"items", nlohmann::json::array({{{"productId", bun.data()["id"]}, {"quantity", 1}}})},
                               {"payments", std::move(payments)}, {"customerId", std::move(customer)}};
        return real.api().Post("/v1/orders", body);
    };
    const kelvora::test::ApiReply paid =
        order(nlohmann::json::array({{{"paymentMethod", "cash"}, {"amount", 895}, {"tenderAmount", 1000}}}), carla.data()["id"]);
    QCOMPARE(paid.status, 201);
    // The payment of 895 covers the one item in full, and this is what makes the server complete
    // the order. The 1000 tendered is only the cash handed over.
    QCOMPARE(QString::fromStdString(paid.data()["status"].get<std::string>()), QStringLiteral("completed"));
    // A little over one second, so the two orders fall into different seconds wherever in a second
    // the first one was saved. Their order in the sheet is then certain.
    QTest::qWait(1100);  // newest first: a later second
    // No payment leaves the order unfinished, and a null customer is what the sheet shows as
    // Walk-in.
    const kelvora::test::ApiReply open = order(nlohmann::json::array(), nullptr);
    QCOMPARE(open.status, 201);

    testing::FakeFileDialogs dialogs;
    // No currency is passed here, so the default applies. The formats checked below show it as AED
    // with two decimals.
    ExportLogic logic(*rig.server, dialogs);
    QTemporaryDir out;
    dialogs.answers.push_back(out.filePath(QStringLiteral("sales")));
    QCOMPARE(awaitTask(logic.exportSales()), std::optional<QString>());
    const QString path = out.filePath(QStringLiteral("sales.xlsx"));
    const QList<QStringList> rows = XlsxReader(readAll(path)).readSheet();
    // The heading row and the two orders.
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows[0], (QStringList{"Bill No", "Date", "Customer", "Total", "Discount", "Payment Method", "Delivery Type", "Finalized"}));
    const QString openNumber = QString::number(open.data()["orderNumber"].get<qint64>());
    const QString paidNumber = QString::number(paid.data()["orderNumber"].get<qint64>());
    QCOMPARE(rows[1].value(0), openNumber);
    QCOMPARE(rows[1].value(2), QStringLiteral("Walk-in"));
    QCOMPARE(rows[1].value(7), QStringLiteral("No"));
    QCOMPARE(rows[2].value(0), paidNumber);
    QCOMPARE(rows[2].value(2), QStringLiteral("Carla Díaz"));
    // The total is what the order cost, 895 / 100, and not the 10.00 the customer handed over.
    QCOMPARE(rows[2].value(3), QStringLiteral("8.95"));
    QCOMPARE(rows[2].value(5), QStringLiteral("cash"));
    QCOMPARE(rows[2].value(7), QStringLiteral("Yes"));

    // The same workbook through openpyxl: cell types as written, numbers exactly.
    const std::optional<QString> said = test::readWithOpenpyxl(
        QStringLiteral("ws = openpyxl.load_workbook(sys.argv[1]).active\n"
                       "print(ws.title)\n"
                       "for row in ws.iter_rows(min_row=2):\n"
                       "    print(repr(row[0].value), repr(row[2].value), repr(row[3].value), row[3].number_format,\n"
                       "          repr(row[4].value), row[4].number_format, repr(row[7].value))\n"),
        path);
    if (!said) QSKIP("openpyxl is not installed");
    // repr puts quotes around text only. The bill number is therefore shown to be a text cell,
    // while the total and the discount are real numbers.
    QCOMPARE(said->split(QLatin1Char('\n'), Qt::SkipEmptyParts),
             (QStringList{QStringLiteral("Sales"),
                          QStringLiteral("'%1' 'Walk-in' 8.95 #,##0.00 \"AED\" 0 #,##0.00 \"AED\" 'No'").arg(openNumber),
                          QStringLiteral("'%1' 'Carla Díaz' 8.95 #,##0.00 \"AED\" 0 #,##0.00 \"AED\" 'Yes'").arg(paidNumber)}));
}

void ExportBackupTest::stockCells_data() {
    // The stock is kept as raw JSON text, so a row can choose between a number, a quoted string
    // and null. The column names and types must match the QFETCH lines in stockCells.
    QTest::addColumn<QByteArray>("stock");
    QTest::addColumn<qint64>("expected");
    // Qt's JSON reader keeps no trace of a fraction that is zero (the number 5.0 reads as 5), so
    // the decimal text stands for it.
    QTest::newRow("text 5.0") << QByteArray("\"5.0\"") << qint64(0);
    // A fraction gives 0. It is neither cut to 12 nor rounded to 13.
    QTest::newRow("12.5") << QByteArray("12.5") << qint64(0);
    QTest::newRow("text x") << QByteArray("\"x\"") << qint64(0);
    // Text that is a whole number counts like the number itself, unlike "x" or "5.0".
    QTest::newRow("text 7") << QByteArray("\"7\"") << qint64(7);
    QTest::newRow("7") << QByteArray("7") << qint64(7);
    QTest::newRow("absent") << QByteArray("null") << qint64(0);
}

void ExportBackupTest::stockCells() {
    QFETCH(QByteArray, stock);
    QFETCH(qint64, expected);
    // The raw value is put into the JSON as it stands, and the closing braces end the metadata and
    // the product. With "\"7\"" the parser sees a string, with "7" a number.
    const QJsonObject product = QJsonDocument::fromJson(R"({"id":"p1","name":"Tea","licenseId":42,"metadata":{"stock":)" + stock + "}}").object();
    // Row 0 is the heading, so the one product is in row 1.
    const QList<XlsxRow> rows = ExportLogic::productRows({POSProduct::fromJson(product)}, {});
    // Column 6 is the stock. std::get throws if the cell holds another type, so this also checks
    // that the stock is written as a number and not as text.
    QCOMPARE(std::get<double>(rows.value(1).value(6)), double(expected));
    // No variants: prices 0 and no unit.
    QCOMPARE(std::get<XlsxMoney>(rows.value(1).value(2)), XlsxMoney{0});
    // Column 7 is the unit. It must be an empty text cell.
    QCOMPARE(std::get<QString>(rows.value(1).value(7)), QString());
}

// Supplies main with an application object, which the widget tests need. The .moc file is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(ExportBackupTest)
#include "export_backup_test.moc"
