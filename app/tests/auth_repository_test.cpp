// The staff session against the real local server (sign-in, single-flight refresh, refusal,
// sign-out) and against a scripted loopback fake for the answers the server never gives.
#include "core/session/auth_repository.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "await_task.h"
#include "core/storage/box.h"
#include "core/formats/json_value.h"
#include "core/net/server_client.h"
#include "support/real_pos_server.h"
#include "support/scripted_http_server.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using kelvora::app::test::RealPosServer;
using kelvora::app::test::ScriptedAnswer;
using kelvora::app::test::ScriptedHttpServer;
using kelvora::app::test::ScriptedRequest;
using namespace std::chrono_literals;

namespace {

constexpr const char* kCatalog = R"([
  {"permissionKey":"orders.read","module":"orders","label":"Read orders","description":""},
  {"permissionKey":"orders.refund","module":"orders","label":"Refund orders","description":""}
])";
constexpr const char* kRoleDefaults = R"({"cashier":{"orders.read":"allow","orders.refund":"deny"}})";
constexpr const char* kPin = "480613";

AuthSession sessionWith(const QString& access, const QString& refresh) {
    AuthSession s;
    s.accessToken = access;
    s.refreshToken = refresh;
    s.staff.id = QStringLiteral("cashier-1");
    s.staff.name = QStringLiteral("Ana");
    return s;
}

std::string tokenReply(const std::string& access, const std::string& refresh) {
    return R"({"success":true,"data":{"accessToken":")" + access + R"(","refreshToken":")" + refresh +
           R"(","staff":{"id":"cashier-1","name":"Ana","role":"cashier"}}})";
}

}  // namespace

class AuthRepositoryTest : public QObject {
    Q_OBJECT

    RealPosServer real_;
    QTemporaryDir dir_;
    std::unique_ptr<Box> main_;
    std::unique_ptr<HiveTokenStore> store_;
    std::unique_ptr<AuthRepository> auth_;
    std::unique_ptr<POSServerService> client_;
    QStringList logs_;
    qint64 clockOffset_ = 0;
    int expiredCalls_ = 0;

    AuthRepository& makeAuth(const QString& origin, std::chrono::milliseconds timeout = 20s) {
        client_.reset();
        auth_.reset();
        store_ = std::make_unique<HiveTokenStore>(main_.get());
        AuthSettings settings;
        settings.origin = origin;
        settings.requestTimeout = timeout;
        settings.now = [this] { return QDateTime::currentDateTime().addSecs(clockOffset_); };
        settings.logger = [this](const QString& line) { logs_ << line; };
        auth_ = std::make_unique<AuthRepository>(*store_, *main_, settings);
        auth_->setOnSessionExpired([this]() -> QCoro::Task<void> {
            ++expiredCalls_;
            co_return;
        });
        return *auth_;
    }
    POSServerService& makeClient(const QString& origin, ServerAuthHooks hooks) {
        client_ = std::make_unique<POSServerService>(ServerClientSettings{origin});
        client_->setLogger([this](const QString& line) { logs_ << line; });
        client_->setAuthHooks(std::move(hooks));
        return *client_;
    }
    void verifyLogsHoldNoSecrets(const AuthSession& session) {
        for (const QString& line : logs_) {
            QVERIFY2(!line.contains(session.accessToken) && !line.contains(session.refreshToken), qPrintable(line));
            QVERIFY2(!line.contains(QString::fromLatin1(kPin)), qPrintable(line));
        }
    }

  private slots:
    void initTestCase() {
        std::string why;
        QVERIFY2(real_.start(kCatalog, kRoleDefaults, {{"cashier-1", "Ana", "cashier", kPin}}, {}, &why), why.c_str());
        QVERIFY(dir_.isValid());
        main_ = Box::open(dir_.path(), QStringLiteral("bMain"));
    }
    void init() {
        clockOffset_ = 0;
        expiredCalls_ = 0;
        logs_.clear();
    }

    void signInKeepsTokensInMemoryOnly() {
        for (const QString& key : HiveTokenStore::legacyKeys()) main_->put(key, QStringLiteral("at_left_by_an_old_app"));
        AuthRepository& auth = makeAuth(real_.origin());

        const AuthSession s = awaitTask(auth.login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        QVERIFY(s.accessToken.startsWith(QStringLiteral("at_")));
        QVERIFY(s.refreshToken.startsWith(QStringLiteral("rt_")));
        QVERIFY(s.accessExpiry && s.refreshExpiry);
        const qint64 accessLeft = QDateTime::currentDateTime().secsTo(*s.accessExpiry);
        QVERIFY2(accessLeft > 14 * 60 && accessLeft <= 15 * 60, qPrintable(QString::number(accessLeft)));
        QVERIFY(QDateTime::currentDateTime().secsTo(*s.refreshExpiry) > 23 * 3600);
        QCOMPARE(s.staff.name, QStringLiteral("Ana"));
        QVERIFY(s.staff.hasPermission(QStringLiteral("orders.read")));
        QVERIFY(!s.staff.hasPermission(QStringLiteral("orders.refund")));
        QVERIFY(auth.currentUserHasPermission(QStringLiteral("orders.read")));
        QCOMPARE(auth.currentSession()->accessToken, s.accessToken);

        // Nothing about the session reached the disk; the old app's keys are gone.
        for (const QString& key : HiveTokenStore::legacyKeys()) QVERIFY2(!main_->contains(key), qPrintable(key));
        QCOMPARE(main_->value(QStringLiteral("lastLoggedInStaffId")).toString(), QStringLiteral("cashier-1"));
        const std::unique_ptr<Box> reopened = Box::open(dir_.path(), QStringLiteral("bMain"));
        for (const QString& key : reopened->keys()) {
            const QString stored = QString::fromUtf8(encodeJsonValue(reopened->value(key)));
            QVERIFY2(!stored.contains(s.accessToken) && !stored.contains(s.refreshToken), qPrintable(key));
        }
        verifyLogsHoldNoSecrets(s);
    }

    void aWrongPinIsRefusedWithTheServersMessage() {
        AuthRepository& auth = makeAuth(real_.origin());
        try {
            awaitTask(auth.login(QStringLiteral("cashier-1"), QStringLiteral("000000")));
            QFAIL("signed in with a wrong PIN");
        } catch (const AuthRequestException& e) {
            QCOMPARE(e.statusCode(), 401);
            QVERIFY(!e.message().isEmpty());
            QVERIFY(!e.message().startsWith(QStringLiteral("Authentication request failed")));
        }
        QVERIFY(!auth.currentSession());
        QVERIFY(!auth.currentUserHasPermission(QStringLiteral("orders.read")));  // nobody signed in
        for (const QString& line : logs_) QVERIFY2(!line.contains(QStringLiteral("000000")), qPrintable(line));
    }

    void twoRequestsNearExpiryShareOneRefresh() {
        AuthRepository& auth = makeAuth(real_.origin());
        const AuthSession first = awaitTask(auth.login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        POSServerService& client = makeClient(real_.origin(), auth.serverHooks());
        const int before = real_.requestCount("POST", "/v1/auth/refresh");

        clockOffset_ = 14 * 60;  // the access token now expires within 120 s
        auto a = client.get(QStringLiteral("orders"));
        auto b = client.get(QStringLiteral("orders"));
        const JsonReply ra = awaitTask(std::move(a));
        const JsonReply rb = awaitTask(std::move(b));
        QVERIFY(ra && rb);
        QCOMPARE(ra->toObject().value(QStringLiteral("success")), QJsonValue(true));
        QCOMPARE(rb->toObject().value(QStringLiteral("success")), QJsonValue(true));
        QVERIFY(auth.currentSession()->accessToken != first.accessToken);
        QTRY_COMPARE_WITH_TIMEOUT(real_.requestCount("POST", "/v1/auth/refresh") - before, 1, 3000);
        QTest::qWait(100);
        QCOMPARE(real_.requestCount("POST", "/v1/auth/refresh") - before, 1);
        verifyLogsHoldNoSecrets(*auth.currentSession());
    }

    void aRefreshRefusedWith401EndsTheSession() {
        AuthRepository& auth = makeAuth(real_.origin());
        const AuthSession s = awaitTask(auth.login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        AuthSession forged = s;
        forged.refreshToken = QStringLiteral("rt_never_issued");
        auth.persistSession(forged);

        QCOMPARE(awaitTask(auth.refreshSession()), false);
        QVERIFY(!auth.currentSession());
        QCOMPARE(expiredCalls_, 1);
        QCOMPARE(main_->value(QStringLiteral("lastLoggedInStaffId")).toString(), QStringLiteral("cashier-1"));
    }

    void anExpiredRefreshTokenEndsTheSessionWithoutAsking() {
        AuthRepository& auth = makeAuth(real_.origin());
        awaitTask(auth.login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        const int before = real_.requestCount("POST", "/v1/auth/refresh");
        clockOffset_ = 25 * 3600;
        QCOMPARE(awaitTask(auth.ensureFreshAccessToken()), false);
        QVERIFY(!auth.currentSession());
        QCOMPARE(expiredCalls_, 1);
        QCOMPARE(real_.requestCount("POST", "/v1/auth/refresh"), before);
    }

    void signOutEndsTheSessionOnTheServer() {
        AuthRepository& auth = makeAuth(real_.origin());
        const AuthSession s = awaitTask(auth.login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
        const AuthSession checked = awaitTask(auth.fetchCurrentSession());
        QCOMPARE(checked.accessToken, s.accessToken);
        QCOMPARE(checked.staff.id, QStringLiteral("cashier-1"));

        awaitTask(auth.logout());
        QVERIFY(!auth.currentSession());
        QCOMPARE(expiredCalls_, 0);
        QCOMPARE(main_->value(QStringLiteral("lastLoggedInStaffId")).toString(), QStringLiteral("cashier-1"));
        real_.api().UseToken(s.accessToken.toStdString());
        QCOMPARE(real_.api().Get("/v1/auth/me").status, 401);
        real_.api().UseToken({});
    }

    void a401AfterTheTokenChangedIsRepeatedWithoutAServerCall() {
        ScriptedHttpServer fake;
        fake.script([](const ScriptedRequest& r) {
            if (r.path == "/v1/orders" && r.authorization == "Bearer at_two")
                return ScriptedAnswer{200, R"({"success":true,"data":[]})"};
            return ScriptedAnswer{401, R"({"success":false,"error":{"message":"Unauthorized"}})"};
        });
        AuthRepository& auth = makeAuth(fake.origin());
        auth.persistSession(sessionWith(QStringLiteral("at_one"), QStringLiteral("rt_one")));
        ServerAuthHooks hooks = auth.serverHooks();
        bool renewed = false;
        // The request leaves with the old token; the session is renewed while it is on its way.
        hooks.currentAccessToken = [&] {
            const QString sent = auth.currentSession()->accessToken;
            if (!renewed) {
                renewed = true;
                auth.persistSession(sessionWith(QStringLiteral("at_two"), QStringLiteral("rt_two")));
            }
            return sent;
        };
        POSServerService& client = makeClient(fake.origin(), hooks);

        const JsonReply reply = awaitTask(client.get(QStringLiteral("orders")));
        QVERIFY(reply);
        QCOMPARE(reply->toObject().value(QStringLiteral("success")), QJsonValue(true));
        QCOMPARE(fake.count("/v1/orders"), 2);
        QCOMPARE(fake.count("/v1/auth/me") + fake.count("/v1/auth/refresh"), 0);
    }

    void a401WhileTheTokenIsGoodIsNotRepeated() {
        ScriptedHttpServer fake;
        fake.script([](const ScriptedRequest& r) {
            if (r.path == "/v1/auth/me")
                return ScriptedAnswer{200, R"({"success":true,"data":{"staff":{"id":"cashier-1","name":"Ana"}}})"};
            return ScriptedAnswer{401, R"({"success":false,"error":{"message":"Not for you"}})"};
        });
        AuthRepository& auth = makeAuth(fake.origin());
        auth.persistSession(sessionWith(QStringLiteral("at_one"), QStringLiteral("rt_one")));
        POSServerService& client = makeClient(fake.origin(), auth.serverHooks());

        const JsonReply reply = awaitTask(client.get(QStringLiteral("orders")));
        QVERIFY(reply);
        QCOMPARE(reply->toObject().value(QStringLiteral("success")), QJsonValue(false));
        QCOMPARE(fake.count("/v1/orders"), 1);
        QCOMPARE(fake.count("/v1/auth/me"), 1);
        QCOMPARE(fake.count("/v1/auth/refresh"), 0);
        QCOMPARE(auth.currentSession()->accessToken, QStringLiteral("at_one"));
    }

    void aRefreshThatTimesOutKeepsTheSession() {
        ScriptedHttpServer fake;
        // The time-out leaves a loaded machine room to deliver each request; the answer comes far later.
        fake.script([](const ScriptedRequest&) { return ScriptedAnswer{200, tokenReply("at_new", "rt_new"), "application/json", 5000ms}; });
        AuthRepository& auth = makeAuth(fake.origin(), 600ms);
        auth.persistSession(sessionWith(QStringLiteral("at_one"), QStringLiteral("rt_one")));

        QCOMPARE(awaitTask(auth.refreshSession()), false);
        QVERIFY(auth.currentSession());
        QCOMPARE(auth.currentSession()->refreshToken, QStringLiteral("rt_one"));
        QCOMPARE(expiredCalls_, 0);
        // The next call starts a refresh of its own.
        QCOMPARE(awaitTask(auth.refreshSession()), false);
        QCOMPARE(fake.count("/v1/auth/refresh"), 2);
    }

    void aSignOutDuringARefreshDropsItsAnswer() {
        ScriptedHttpServer fake;
        fake.script([](const ScriptedRequest&) { return ScriptedAnswer{200, tokenReply("at_new", "rt_new"), "application/json", 300ms}; });
        AuthRepository& auth = makeAuth(fake.origin());
        auth.persistSession(sessionWith(QStringLiteral("at_one"), QStringLiteral("rt_one")));
        QTimer::singleShot(50, &auth, [&auth] { auth.clearSession(); });
        QCOMPARE(awaitTask(auth.refreshSession()), false);
        QVERIFY(!auth.currentSession());
    }

    // The repository goes while its refresh waits for the server: the waiting task still ends
    // (false) on the next turn of the event loop instead of hanging with its frame.
    void aRefreshOutlivedByItsRepositoryEnds() {
        ScriptedHttpServer fake;
        fake.script([](const ScriptedRequest&) { return ScriptedAnswer{200, tokenReply("at_new", "rt_new"), "application/json", 3000ms}; });
        AuthRepository& auth = makeAuth(fake.origin());
        auth.persistSession(sessionWith(QStringLiteral("at_one"), QStringLiteral("rt_one")));
        QCoro::Task<bool> refresh = auth.refreshSession();
        QTRY_COMPARE_WITH_TIMEOUT(fake.count("/v1/auth/refresh"), 1, 2000);
        auth_.reset();
        QTRY_VERIFY_WITH_TIMEOUT(refresh.isReady(), 1000);
        QCOMPARE(awaitTask(std::move(refresh)), false);
    }

    void aBlankRefreshTokenCountsAsAbsent() {
        ScriptedHttpServer fake;
        AuthRepository& auth = makeAuth(fake.origin());
        auth.persistSession(sessionWith(QStringLiteral("at_one"), QStringLiteral("   ")));
        QCOMPARE(awaitTask(auth.ensureFreshAccessToken()), false);
        QVERIFY(auth.currentSession());
        QCOMPARE(fake.seen().size(), size_t(0));
    }

    void repliesTheServerNeverGives_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("statusCode");  // 0: AuthException, else AuthRequestException
        QTest::newRow("2xx text") << 200 << "maintenance" << "maintenance" << 0;
        QTest::newRow("2xx empty") << 200 << "" << "Unexpected empty server response" << 0;
        QTest::newRow("2xx no tokens, message") << 200 << R"({"success":true,"message":"PIN locked"})" << "PIN locked" << 0;
        QTest::newRow("2xx no tokens") << 200 << R"({"success":true,"data":{}})"
                                       << "Login failed. Check the staff ID and PIN." << 0;
        QTest::newRow("5xx html") << 502 << "<html>bad gateway</html>" << "Authentication request failed (502)" << 502;
        QTest::newRow("5xx envelope") << 503 << R"({"success":false,"error":{"message":"Busy"}})" << "Busy" << 503;
    }
    void repliesTheServerNeverGives() {
        QFETCH(int, status);
        QFETCH(QString, body);
        QFETCH(QString, message);
        QFETCH(int, statusCode);
        ScriptedHttpServer fake;
        fake.script([&](const ScriptedRequest&) {
            return ScriptedAnswer{status, body.toStdString(), "text/plain; charset=utf-8"};
        });
        AuthRepository& auth = makeAuth(fake.origin());
        try {
            awaitTask(auth.login(QStringLiteral("cashier-1"), QString::fromLatin1(kPin)));
            QFAIL("signed in");
        } catch (const AuthRequestException& e) {
            QCOMPARE(e.statusCode(), statusCode);
            QCOMPARE(e.message(), message);
        } catch (const AuthException& e) {
            QCOMPARE(statusCode, 0);
            QCOMPARE(e.message(), message);
        }
        for (const QString& line : logs_) {
            QVERIFY2(!line.contains(QString::fromLatin1(kPin)), qPrintable(line));
            if (!body.isEmpty()) QVERIFY2(!line.contains(body), qPrintable(line));
        }
    }

    void failureReportsOfSignInRoutesHoldNoReply() {
        ScriptedHttpServer fake;
        fake.script([](const ScriptedRequest&) {
            return ScriptedAnswer{500, R"({"success":false,"error":{"message":"boom"},"refreshToken":"rt_leaked"})"};
        });
        POSServerService client(ServerClientSettings{fake.origin()});
        std::vector<ServerFailureReport> reports;
        client.setFailureReporter([&](const ServerFailureReport& r) { reports.push_back(r); });
        client.setLogger([this](const QString& line) { logs_ << line; });
        PostOptions noToken;
        noToken.requiresAuth = false;
        awaitTask(client.post(QStringLiteral("auth/refresh"), QJsonObject{{QStringLiteral("refreshToken"), QStringLiteral("rt_sent")}}, noToken));
        awaitTask(client.get(QStringLiteral("orders")));
        QCOMPARE(reports.size(), size_t(2));
        const QString authReport = QString::fromUtf8(QJsonDocument(reports[0].context).toJson());
        QCOMPARE(reports[0].status, 500);
        QCOMPARE(reports[0].path, QStringLiteral("auth/refresh"));
        QVERIFY2(!authReport.contains(QStringLiteral("rt_")), qPrintable(authReport));
        QVERIFY(reports[1].context.contains(QStringLiteral("response_body")));  // other routes keep theirs
        for (const QString& line : logs_) QVERIFY2(!line.contains(QStringLiteral("rt_")), qPrintable(line));
    }

    void readsTokenAndStaffAliases() {
        const auto read = [](const char* text) {
            return auth_reply::parseSession(decodeJsonValue(QByteArray(text))->toObject(), QStringLiteral("x"));
        };
        const AuthSession a = read(R"({"data":{"tokens":{"access_token":"a1","refresh_token":"r1"},
                                       "user":{"id":"s1","username":"Ana","permissions":[{"permissionKey":""},
                                       {"permissionKey":"orders.read","effect":"deny","source":"policy"}]}}})");
        const AuthSession b = read(R"({"data":{"accessToken":"a1","refreshToken":"r1","staff":{"id":"s1","name":"Ana",
                                       "permissions":[{"permissionKey":"orders.read","effect":"deny"}]}}})");
        QCOMPARE(a.accessToken, b.accessToken);
        QCOMPARE(a.refreshToken, b.refreshToken);
        QVERIFY(a.staff == b.staff);
        QCOMPARE(a.staff.role, QStringLiteral("cashier"));
        QCOMPARE(a.staff.status, QStringLiteral("active"));
        QCOMPARE(a.staff.permissions.size(), 1);

        // No expiry anywhere: never expired, never near expiry.
        const QDateTime far = QDateTime::currentDateTime().addYears(50);
        QVERIFY(!a.accessExpiry && !a.isAccessNearExpiry(far) && !a.isRefreshExpired(far));
        // A JSON web token carries its own expiry.
        const QByteArray claims = QByteArray(R"({"exp":1700000000})").toBase64(QByteArray::Base64UrlEncoding |
                                                                              QByteArray::OmitTrailingEquals);
        const auto exp = decodeJwtExpiry(QStringLiteral("h.") + QString::fromLatin1(claims) + QStringLiteral(".s"));
        QVERIFY(exp);
        QCOMPARE(exp->toSecsSinceEpoch(), 1700000000);
        QVERIFY(!decodeJwtExpiry(QStringLiteral("at_opaque")));
        QVERIFY(!decodeJwtExpiry(QStringLiteral("h.!!!.s")));
    }
};

QTEST_GUILESS_MAIN(AuthRepositoryTest)
#include "auth_repository_test.moc"
