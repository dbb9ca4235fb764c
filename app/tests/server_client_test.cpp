/*
 * Exercises the POS server client end to end by sending its requests over loopback to a scripted
 * HTTP server that runs in the same process. Each test starts with a new server. The client is
 * built on first use, and its hooks feed the fixture's logs, failure reports and token. A request
 * is recorded on a server thread under a mutex and answered by the script, while the test thread
 * awaits the client's task and then checks a copy of the record. Some tests need no server: they
 * check the thread on which background parsing, sliced reads and the release of values take place.
 */
#include "core/net/server_client.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtTest>
#include <atomic>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "await_task.h"
#include "core/async/background_release.h"
#include "core/async/sliced_read.h"
#include "core/async/work_pool.h"
#include "support/held_work_pool.h"

using namespace kelvora::app;
using kelvora::app::test::awaitTask;
using namespace std::chrono_literals;

namespace {

// One request as the server received it. The handler fills the first five fields by position, so
// their order matters; the later ones have defaults and are assigned by name.
struct Seen {
    std::string method;
    std::string target;  // as sent, still percent-encoded
    std::string authorization;
    std::string contentType;
    std::string body;
    std::string fileName = {};  // multipart part "file"
    std::string fileType = {};
    // Stands in for an uploaded file's content, which is not kept: a 300 KiB upload is recorded
    // here as 307200.
    size_t fileSize = 0;
    std::string acceptEncoding = {};
};

// What the server sends back. Tests fill it by position, as in {404, "text", "text/plain"}, so a
// new field belongs at the end.
struct Answer {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    bool hold = false;  // wait until the test releases (for time-outs)
};

// A loopback HTTP server that records every request and answers from a script.
class FakeServer {
  public:
    using Script = std::function<Answer(const Seen&, int index)>;

    // Returns once the server is running, so a client may connect straight after construction. The
    // port is bound before the listening thread starts, which makes origin() valid by then too.
    FakeServer() {
        auto handle = [this](const httplib::Request& req, httplib::Response& res) {
            Seen seen{req.method, req.target, req.get_header_value("Authorization"),
                      req.get_header_value("Content-Type"), req.body};
            seen.acceptEncoding = req.get_header_value("Accept-Encoding");
            if (req.has_file("file")) {
                const auto file = req.get_file_value("file");
                seen.fileName = file.filename;
                seen.fileType = file.content_type;
                seen.fileSize = file.content.size();
                // An upload is described by its name, type and size, so the record is left with an
                // empty body.
                seen.body.clear();
            }
            Answer answer;
            {
                std::lock_guard lock(mutex_);
                seen_.push_back(seen);
                // The script runs with the mutex held, so it must not call seen() or script(),
                // which would lock it again. Its index counts from 0, as the request has already
                // been added: the first one makes the size 1 and the index 0. Without a script the
                // answer is 200 with an empty object.
                answer = script_ ? script_(seen, static_cast<int>(seen_.size()) - 1) : Answer{200, "{}"};
            }
            // A held answer waits until the server is being destroyed, or 10 seconds at most. The
            // wait gives up the mutex, so other requests can still be recorded and answered
            // meanwhile.
            if (answer.hold) {
                std::unique_lock lock(mutex_);
                released_.wait_for(lock, 10s, [this] { return release_; });
            }
            res.status = answer.status;
            res.set_content(answer.body, answer.contentType.c_str());
        };
        // The pattern matches any path, so a wrong path is recorded for the test to compare
        // instead of getting the library's own 404.
        server_.Get(".*", handle);
        server_.Post(".*", handle);
        server_.Put(".*", handle);
        server_.Patch(".*", handle);
        server_.Delete(".*", handle);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    // Held handlers are let go before the server is stopped. The listening thread ends only after
    // its running handlers have returned, so in another order the join could last until the
    // 10-second limit.
    ~FakeServer() {
        {
            std::lock_guard lock(mutex_);
            release_ = true;
        }
        released_.notify_all();
        server_.stop();
        thread_.join();
    }

    // Replaces the script for the requests that follow. The lock is needed because handlers read
    // the script on server threads.
    void script(Script s) {
        std::lock_guard lock(mutex_);
        script_ = std::move(s);
    }
    // The answer is copied into the script, so the same one serves any number of requests and the
    // caller's value need not live on.
    void answerAlways(Answer a) {
        script([a](const Seen&, int) { return a; });
    }
    // Hands out a copy, so the test can read it without the lock while handlers go on adding
    // requests.
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    QString origin() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

  private:
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::condition_variable released_;
    // Set once, in the destructor, and checked under the mutex, so a handler that begins to wait
    // after the notification still sees it and does not sleep.
    bool release_ = false;
    std::vector<Seen> seen_;
    Script script_;
};

// Gives an empty object both for an absent reply and for JSON that is not an object, so a test can
// look up keys directly and fails on the comparison instead of reading an empty optional.
QJsonObject object(const JsonReply& reply) { return reply ? reply->toObject() : QJsonObject{}; }

// Port 0 lets the system choose a free port. Once the probe is gone nothing of this test listens
// there, so a connection to it is refused.
int closedPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();  // closed again when probe goes
}

}  // namespace

// The fixture, whose slots are run by QtTest, with init and cleanup around each test and around
// each row of a test that has data.
class ServerClientTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeServer> server_;
    std::unique_ptr<POSServerService> client_;
    QStringList logs_;
    std::vector<ServerFailureReport> reports_;
    // Read through a hook whenever the client asks for a token, so a test can change it between
    // two requests or in the middle of a retry.
    QString token_;
    // The result of the first auth hook. When false, requests go out without a token even though
    // token_ is set.
    bool fresh_ = true;

    // Builds a client wired to the fixture and destroys the one before it, so references to the
    // earlier client end here. Logs and reports carry on across clients within one test.
    POSServerService& makeClient(ServerClientSettings settings) {
        client_ = std::make_unique<POSServerService>(std::move(settings));
        client_->setLogger([this](const QString& line) { logs_ << line; });
        client_->setFailureReporter([this](const ServerFailureReport& r) { reports_.push_back(r); });
        // The hooks are, in order, whether a usable token is at hand, the token itself, and
        // recovery after a 401. Recovery is left empty here, and tests that need it install their
        // own set.
        client_->setAuthHooks({
            [this]() -> QCoro::Task<bool> { co_return fresh_; },
            [this] { return token_; },
            {},
        });
        return *client_;
    }
    // Builds the client on first use, so a test that needs other settings can call makeClient
    // first without a default client being made.
    POSServerService& client() {
        if (!client_) makeClient({server_->origin()});
        return *client_;
    }

  private slots:
    void init() {
        server_ = std::make_unique<FakeServer>();
        logs_.clear();
        reports_.clear();
        token_ = QStringLiteral("at_abc");
        fresh_ = true;
    }
    // The client goes before the server it talks to. Resetting it also makes the next test build a
    // new one, which matters because the next server is bound anew and its port may differ.
    void cleanup() {
        client_.reset();
        server_.reset();
    }

    // Sends five requests whose positions in the record match the checks below: a plain path, a
    // public path, a longer path that is not public, a call that opts out of authorization, and
    // one without a usable token.
    void sendsJsonTypeAndBearerTokenExceptOnPublicPaths() {
        awaitTask(client().get(QStringLiteral("orders")));
        awaitTask(client().get(QStringLiteral("configs")));  // requiresAuth left true
        awaitTask(client().get(QStringLiteral("configs/x")));
        awaitTask(client().post(QStringLiteral("orders"), {}, {.requiresAuth = false}));
        fresh_ = false;  // no usable token: the request goes without one
        awaitTask(client().del(QStringLiteral("orders/1")));

        const auto seen = server_->seen();
        QCOMPARE(seen.size(), size_t(5));
        QCOMPARE(seen[0].authorization, std::string("Bearer at_abc"));
        QCOMPARE(seen[0].contentType, std::string("application/json"));
        QCOMPARE(seen[1].authorization, std::string());
        QCOMPARE(seen[2].authorization, std::string("Bearer at_abc"));
        QCOMPARE(seen[3].authorization, std::string());
        QCOMPARE(seen[4].authorization, std::string());
        QCOMPARE(seen[4].method, std::string("DELETE"));
        // A server on this machine sends its replies as they are, never packed.
        for (const Seen& s : seen) QCOMPARE(s.acceptEncoding, std::string("identity"));
    }

    // The rows mark the edges of the rule: a leading slash or /v1 makes no difference, letter case
    // does, and a public name does not cover longer paths. The swagger entry works the other way
    // round, as a prefix that needs its slash.
    void publicPaths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("isPublic");
        QTest::newRow("configs") << "configs" << true;
        QTest::newRow("/v1 prefix") << "/v1/configs/refresh" << true;
        QTest::newRow("login") << "/auth/login" << true;
        QTest::newRow("health") << "health" << true;
        QTest::newRow("swagger file") << "swagger/index.html" << true;
        QTest::newRow("longer configs path") << "configs/x" << false;
        QTest::newRow("case differs") << "/Configs" << false;
        QTest::newRow("auth me") << "auth/me" << false;
        QTest::newRow("swagger without slash") << "swagger" << false;
    }
    void publicPaths() {
        QFETCH(QString, path);
        QFETCH(bool, isPublic);
        QCOMPARE(POSServerService::isPublicPath(path), isPublic);
    }

    // The requests column counts what reaches the server: 2 when recovery succeeds, even if the
    // retry is refused too, and 1 when it fails, since then nothing is sent again.
    void a401IsRecoveredAndRetriedOnce_data() {
        QTest::addColumn<bool>("recovers");
        QTest::addColumn<bool>("secondAlso401");
        QTest::addColumn<int>("requests");
        QTest::addColumn<int>("finalStatusInBody");
        QTest::newRow("recovered") << true << false << 2 << 200;
        QTest::newRow("recovered, rejected again") << true << true << 2 << 401;
        QTest::newRow("not recovered") << false << false << 1 << 401;
    }
    void a401IsRecoveredAndRetriedOnce() {
        QFETCH(bool, recovers);
        QFETCH(bool, secondAlso401);
        QFETCH(int, requests);
        QFETCH(int, finalStatusInBody);
        token_ = QStringLiteral("at_old");
        // The first request carries at_old and so gets a 401 in every row. A retry carries at_new
        // and gets a 200 unless the row wants it refused as well.
        server_->script([secondAlso401](const Seen& seen, int) {
            const bool ok = seen.authorization == "Bearer at_new" && !secondAlso401;
            return ok ? Answer{200, R"({"success":true,"data":{"status":200}})"}
                      : Answer{
                            401,
                            R"({"success":false,"data":{"status":401},"error":{"message":"Unauthorized"}})"};
        });
        QList<std::optional<QString>> rejected;
        auto& c = client();
        // Replaces the hooks set by makeClient, so it has to come after the client is built.
        c.setAuthHooks({
            [this]() -> QCoro::Task<bool> { co_return true; },
            [this] { return token_; },
            [&, recovers](std::optional<QString> old) -> QCoro::Task<bool> {
                rejected << old;
                // The token changes before the hook reports success, because the retry asks the
                // token hook again and must find the new value there.
                if (recovers) token_ = QStringLiteral("at_new");
                co_return recovers;
            },
        });

        const JsonReply reply = awaitTask(c.post(QStringLiteral("orders"), {{QStringLiteral("a"), 1}}));
        // Both scripted envelopes carry their status under data, so one check tells which of the
        // two answers reached the caller.
        QCOMPARE(object(reply)[QStringLiteral("data")][QStringLiteral("status")].toInt(), finalStatusInBody);
        QCOMPARE(int(server_->seen().size()), requests);
        // One entry shows that recovery ran once, for the token that was refused, and that a
        // second 401 did not start it again.
        QCOMPARE(rejected, (QList<std::optional<QString>>{QStringLiteral("at_old")}));
        // The last request recorded is the retry where there was one, so this also shows that the
        // body is sent again in full.
        QCOMPARE(server_->seen().back().body, std::string(R"({"a":1})"));
        QVERIFY(reports_.empty());  // a 401 is never reported
    }

    // Text that is not JSON is put into a failure envelope whatever its status. With a 200 this is
    // logged but not reported; with a 404 it is reported, and the context also tells why decoding
    // failed.
    void repliesThatAreNotJsonAreWrapped() {
        server_->answerAlways({200, "ok", "text/plain"});
        QCOMPARE(object(awaitTask(client().get(QStringLiteral("ping")))),
                 POSServerService::wrappedFailure("ok", 200));
        QVERIFY(reports_.empty());
        QVERIFY(logs_.first().startsWith(QStringLiteral("Error decoding POS server response: ")));

        server_->answerAlways({404, "Cannot GET /v1/nope", "text/plain"});
        const QJsonObject wrapped = object(awaitTask(client().get(QStringLiteral("nope"))));
        QCOMPARE(wrapped[QStringLiteral("success")], QJsonValue(false));
        QCOMPARE(wrapped[QStringLiteral("error")][QStringLiteral("message")].toString(),
                 QStringLiteral("Cannot GET /v1/nope"));
        QCOMPARE(wrapped[QStringLiteral("error")][QStringLiteral("statusCode")].toInt(), 404);
        QCOMPARE(reports_.size(), size_t(1));
        QCOMPARE(reports_[0].kind, ServerFailureReport::Kind::Non2xx);
        QCOMPARE(reports_[0].message, QStringLiteral("POS Server 404 on nope"));
        QCOMPARE(reports_[0].tags[QStringLiteral("http.status_code")], QStringLiteral("404"));
        QCOMPARE(reports_[0].tags[QStringLiteral("source")], QStringLiteral("pos_server_service"));
        QVERIFY(reports_[0].context.contains(QStringLiteral("decode_error")));

        // The spaces around the number are legal JSON, so this decodes to the value 5 and is not
        // wrapped.
        server_->answerAlways({200, " 5 "});  // any JSON value, scalars too
        QCOMPARE(awaitTask(client().get(QStringLiteral("n"))), JsonReply(QJsonValue(5)));
    }

    // A failed reply still reaches its caller as decoded JSON. Reporting is separate: a status
    // listed in silentStatusCodes sends no report and logs a shorter line without the path.
    void failedJsonRepliesAreReportedUnlessSilenced() {
        server_->answerAlways({500, R"({"success":false,"error":{"message":"Internal server error"}})"});
        const JsonReply reply = awaitTask(client().get(QStringLiteral("orders?limit=2")));
        QCOMPARE(object(reply)[QStringLiteral("error")][QStringLiteral("message")].toString(),
                 QStringLiteral("Internal server error"));
        QCOMPARE(reports_.size(), size_t(1));
        const QJsonObject context = reports_[0].context;
        QCOMPARE(context[QStringLiteral("status")].toInt(), 500);
        QCOMPARE(context[QStringLiteral("path")].toString(), QStringLiteral("orders?limit=2"));
        QVERIFY(context[QStringLiteral("response_decoded")].isObject());
        QCOMPARE(context[QStringLiteral("url")].toString(),
                 server_->origin() + QStringLiteral("/v1/orders?limit=2"));
        QVERIFY(logs_.contains(QStringLiteral("POS Server Error: 500 on orders?limit=2")));

        // Clears what the 500 left behind, so the checks below see the silenced 404 alone.
        logs_.clear();
        reports_.clear();
        server_->answerAlways({404, R"({"success":false,"error":{"message":"No active shift"}})"});
        const JsonReply silenced =
            awaitTask(client().get(QStringLiteral("shifts/active?staffId=7"), {.silentStatusCodes = {404}}));
        QCOMPARE(object(silenced)[QStringLiteral("error")][QStringLiteral("message")].toString(),
                 QStringLiteral("No active shift"));
        QVERIFY(reports_.empty());
        QCOMPARE(logs_, QStringList{QStringLiteral("POS Server Error: 404")});
    }

    // Tries both sides of the limit: 4000 characters are reported unchanged, while 4001 become the
    // first 4000 followed by an ellipsis, which is itself one more character.
    void reportedBodiesAreCutAfter4000Characters() {
        for (int length : {4000, 4001}) {
            reports_.clear();
            server_->answerAlways({500, std::string(size_t(length), 'x'), "text/plain"});
            awaitTask(client().get(QStringLiteral("big")));
            QCOMPARE(reports_.size(), size_t(1));
            const QString body = reports_[0].context[QStringLiteral("response_body")].toString();
            QCOMPARE(body, length == 4000 ? QString(4000, u'x') : QString(4000, u'x') + QChar(0x2026));
        }
    }

    // The server holds its answer far longer than the client's 150 ms, so each call here ends by
    // time-out. By default the caller gets an empty reply; with rethrowOnError it gets an
    // exception, and a report is made in both cases.
    void aTimeOutGivesNoneOrRaises() {
        server_->answerAlways({200, "{}", "application/json", /*hold=*/true});
        auto& c = makeClient({server_->origin(), 150ms});
        QCOMPARE(awaitTask(c.get(QStringLiteral("slow"))), JsonReply());
        QCOMPARE(reports_.size(), size_t(1));
        QCOMPARE(reports_[0].kind, ServerFailureReport::Kind::Exception);
        QCOMPARE(reports_[0].method, QStringLiteral("GET"));
        QCOMPARE(reports_[0].tags[QStringLiteral("http.path")], QStringLiteral("slow"));

        try {
            awaitTask(c.post(QStringLiteral("slow"), {}, {.rethrowOnError = true}));
            QFAIL("no exception");
        } catch (const ServerRequestError& e) {
            QCOMPARE(e.kind(), ServerRequestError::Kind::Timeout);
            // The text of an error may end up in logs, so it must not carry the bearer token.
            QVERIFY(!e.message().contains(QStringLiteral("at_abc")));
        }
        QCOMPARE(reports_.size(), size_t(2));  // reported before it is raised

        // The per-call limit of post overrides the client's.
        auto& patient = makeClient({server_->origin(), 20s});
        // An empty reply proves that the 150 ms applied: under the client's own 20 seconds the
        // held answer would be released after 10 and arrive as an empty JSON object, which is not
        // an empty reply.
        QCOMPARE(awaitTask(patient.post(QStringLiteral("slow"), {}, {.timeout = 150ms})), JsonReply());
    }

    // A refused connection is treated like a time-out: empty reply, one report and one log line
    // naming the method and path. The health check turns it into false instead of raising.
    void anUnreachableServerGivesNone() {
        auto& c = makeClient({QStringLiteral("http://127.0.0.1:%1").arg(closedPort())});
        QCOMPARE(awaitTask(c.put(QStringLiteral("orders/1"), {})), JsonReply());
        QCOMPARE(reports_.size(), size_t(1));
        QCOMPARE(reports_[0].method, QStringLiteral("PUT"));
        QVERIFY(logs_.first().startsWith(QStringLiteral("POS Server PUT Error [orders/1]: ")));
        QVERIFY(!awaitTask(c.checkHealth()));
    }

    // Quitting waits while requests are under way: a reply that has finished still counts until
    // its caller has run on, since the caller may go straight on to its next request.
    void aRequestIsUnderWayUntilItsCallerHasRunOn() {
        POSServerService& c = client();
        // The network manager is found as a child object of the client, which lets the test watch
        // its finished signal without any access made for tests.
        auto* network = c.findChild<QNetworkAccessManager*>();
        QVERIFY(network != nullptr);
        std::optional<bool> atFinish;
        // Takes the state at the moment the network reply ends, before the waiting caller has run
        // on. The optional tells a signal that did not come from a state that was false.
        connect(network, &QNetworkAccessManager::finished, this, [&] { atFinish = c.hasRequestsInFlight(); });
        QVERIFY(!c.hasRequestsInFlight());
        // The task starts running when it is called, not when it is awaited, so the request counts
        // at once.
        auto first = c.get(QStringLiteral("orders"));
        QVERIFY(c.hasRequestsInFlight());
        awaitTask(std::move(first));
        QCOMPARE(atFinish, std::optional<bool>(true));
        QVERIFY(!c.hasRequestsInFlight());
    }

    // A large body is joined on a worker after its reply is let go: the request stays under way
    // until its caller has the body, so quitting waits for the join too.
    void aLargeBodyIsUnderWayUntilItIsJoined() {
        // The size is 3 MiB plus 7 bytes, 3145735 in all, large enough for the body to be joined
        // on a worker and not a whole number of MiB.
        const std::string sent(static_cast<size_t>((3 << 20) + 7), 'x');
        server_->answerAlways({200, sent});
        POSServerService& c = client();
        auto* network = c.findChild<QNetworkAccessManager*>();
        QVERIFY(network != nullptr);
        bool finished = false;
        connect(network, &QNetworkAccessManager::finished, this, [&] { finished = true; });

        test::HeldWorkPool held;  // the join waits for a worker
        // Started but not awaited yet, because its result cannot come while the pool is held. The
        // event loop runs in the waits below instead.
        auto body = c.getBody(QStringLiteral("products"));
        QVERIFY(QTest::qWaitFor([&] { return finished; }, 10000));
        QTest::qWait(100);  // the reply is let go and its waiter has run on to the join
        QVERIFY(c.hasRequestsInFlight());
        // Must come before the await, which would otherwise wait for a join that no worker can
        // begin.
        held.release();
        const std::optional<QByteArray> got = awaitTask(std::move(body));
        QVERIFY(got.has_value());
        QCOMPARE(got->size(), qsizetype(sent.size()));
        QVERIFY(!c.hasRequestsInFlight());
    }

    // Each path segment and query value is encoded by itself, so a slash inside an id becomes %2F
    // and does not split the path, and é becomes its two UTF-8 bytes, %C3%A9.
    void idsArePercentEncoded() {
        const QString path = apiPath(
            {QStringLiteral("orders"), QStringLiteral("customer"), QStringLiteral("a/b c?#%é"),
             QStringLiteral("page")},
            {{QStringLiteral("q"), QStringLiteral("x&y=z+")}, {QStringLiteral("page"), QStringLiteral("2")}});
        QCOMPARE(path, QStringLiteral("orders/customer/a%2Fb%20c%3F%23%25%C3%A9/page?q=x%26y%3Dz%2B&page=2"));
        awaitTask(client().get(path));
        // Compares the raw target to show that the client adds /v1 and does not encode again,
        // which would turn %2F into %252F.
        QCOMPARE(server_->seen().at(0).target,
                 std::string("/v1/orders/customer/a%2Fb%20c%3F%23%25%C3%A9/page?q=x%26y%3Dz%2B&page=2"));

        // An empty segment or a dot segment would change which resource the path names, since URL
        // handling may fold them away, so apiPath throws instead.
        for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral("..")}) {
            QVERIFY_THROWS_EXCEPTION(ServerRequestError, apiPath({QStringLiteral("orders"), bad}));
        }
    }

    void rawBodiesAndBackgroundParsing() {
        server_->answerAlways({200, "[1,2,3]"});
        QCOMPARE(awaitTask(client().getBody(QStringLiteral("products"))),
                 std::optional<QByteArray>("[1,2,3]"));
        // With a failed status the caller gets no body at all, although the server sent one, and
        // the failure is reported.
        server_->answerAlways({500, R"({"success":false})"});
        QCOMPARE(awaitTask(client().getBody(QStringLiteral("products"))), std::optional<QByteArray>());
        QCOMPARE(reports_.size(), size_t(1));

        auto threadOf = [](const QByteArray&) { return QThread::currentThread(); };
        QThread* const ui = QThread::currentThread();
        // The threshold itself already counts as large: one byte less is parsed on the calling
        // thread, exactly the threshold on a worker.
        const QByteArray below(POSServerService::kBackgroundParseThreshold - 1, ' ');
        const QByteArray at(POSServerService::kBackgroundParseThreshold, ' ');
        QCOMPARE(awaitTask(POSServerService::parseInBackground(below, threadOf)), ui);
        QVERIFY(awaitTask(POSServerService::parseInBackground(at, threadOf)) != ui);

        // A value let go in the background (the last hold on a large list) ends on a worker.
        struct Record {
            std::shared_ptr<std::atomic<QThread*>> endedOn;
            ~Record() {
                if (endedOn) endedOn->store(QThread::currentThread());
            }
        };
        const auto endedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
        auto held = std::make_shared<Record>();
        held->endedOn = endedOn;
        // The pointer is moved so that no hold stays in this function. With a copy left here the
        // record would outlive the background release and end on this thread.
        releaseInBackground(std::move(held));
        QVERIFY(QTest::qWaitFor([&] { return endedOn->load() != nullptr; }, 10000));
        QVERIFY(endedOn->load() != ui);

        // An exception from the parser has to reach the awaiting caller on both routes, from a
        // worker and from the direct call.
        auto failing = [](const QByteArray&) -> int { throw std::runtime_error("bad list"); };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 awaitTask(POSServerService::parseInBackground(at, failing)));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                                 awaitTask(POSServerService::parseInBackground(below, failing)));
    }

    // A list read in slices comes back whole and in entry order, also when every worker of the
    // pool is itself reading one (the slices no worker has begun are read by the thread that
    // waits for them), and the first failure in entry order is the one raised.
    void slicedReadsFinishInOrderFromEveryWorker() {
        if (QThread::idealThreadCount() < 2) QSKIP("one core: a list is read in one slice");
        // Reads the half-open range from..to, so neighbouring slices meet without a gap or a
        // repeated entry.
        const auto numbers = [](qsizetype from, qsizetype to) {
            QList<qsizetype> out;
            for (qsizetype i = from; i < to; ++i) out << i;
            return out;
        };
        const auto whole = [numbers] {
            const QList<qsizetype> read = readInSlices<qsizetype>(10000, numbers, 100);
            return read == numbers(0, 10000);
        };
        QVERIFY(whole());
        // Starts as many readers as the pool has threads. When all of them run at once no worker
        // is free for their slices, so a reader that merely waited for the pool would wait
        // forever.
        const int workers = workPool().maxThreadCount();
        std::latch finished(workers);
        std::atomic<int> wholeReads{0};
        for (int i = 0; i < workers; ++i) {
            auto* reader = new HandedOverTask([&] {
                if (whole()) ++wholeReads;
                // Counted down last, because the task uses this function's locals by reference and
                // the wait below is what keeps them alive. Counting earlier could also let the
                // total be read too soon.
                finished.count_down();
            });
            // Has to come before the start, since from then on a worker may already have run the
            // task to its end.
            handOff(reader);
            workPool().start(reader);
        }
        finished.wait();
        QCOMPARE(wholeReads.load(), workers);

        // The expected number of slices is the core count kept within 1 to 8. With 4 cores the
        // second slice starts at entry 10000 / 4 = 2500.
        const int slices = std::clamp(QThread::idealThreadCount(), 1, 8);
        // Every slice except the first fails and names its own start, so the message caught shows
        // which failure was chosen. It must be the second slice's, even if a later one failed
        // sooner.
        const auto failing = [](qsizetype from, qsizetype) -> QList<qsizetype> {
            if (from > 0) throw std::runtime_error(std::to_string(from));
            return {};
        };
        try {
            readInSlices<qsizetype>(10000, failing, 100);
            QFAIL("read");
        } catch (const std::runtime_error& e) {
            QCOMPARE(QByteArray(e.what()), QByteArray::number(10000 / slices));
        }
    }

    void uploadsStreamTheFileWithProgressAndRetryAfter401() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("products \"new\".xlsx"));
        {
            // The inner scope closes the file, which writes out its buffered bytes before the
            // upload opens it.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(300 * 1024, 'p'));
        }
        const qint64 total = 300 * 1024;
        // Makes the first upload fail with a 401, so the file has to be sent a second time after
        // recovery.
        token_ = QStringLiteral("at_old");
        server_->script([](const Seen& seen, int) {
            return seen.authorization == "Bearer at_new" ? Answer{200, R"({"success":true})"}
                                                         : Answer{401, R"({"success":false})"};
        });
        client().setAuthHooks({
            [this]() -> QCoro::Task<bool> { co_return true; },
            [this] { return token_; },
            [this](std::optional<QString>) -> QCoro::Task<bool> {
                token_ = QStringLiteral("at_new");
                co_return true;
            },
        });
        QList<qint64> sent;
        const JsonReply reply = awaitTask(
            client().multipartPost(QStringLiteral("products/import"), file, [&](qint64 s, qint64 t) {
                QCOMPARE(t, total);
                sent << s;
            }));
        QCOMPARE(object(reply)[QStringLiteral("success")], QJsonValue(true));

        const auto seen = server_->seen();
        QCOMPARE(seen.size(), size_t(2));
        // The full size on the retry shows that the file was read again from its beginning, not
        // from where the first attempt stopped.
        QCOMPARE(seen[1].fileSize, size_t(total));
        QCOMPARE(seen[1].fileType, std::string("application/octet-stream"));
        // Quotes in the name arrive as %22, as a bare one would end the quoted file name in the
        // part's header.
        QCOMPARE(seen[1].fileName, std::string("products %22new%22.xlsx"));
        // Two runs from 0 to the total, each rising.
        QCOMPARE(sent.count(0), 2);
        QCOMPARE(sent.count(total), 2);
        // Zero occurs exactly twice, so its last position is where the retry's progress begins. It
        // splits the list into two runs that are checked separately.
        const qsizetype second = sent.lastIndexOf(0);
        QVERIFY(std::is_sorted(sent.begin(), sent.begin() + second));
        QVERIFY(std::is_sorted(sent.begin() + second, sent.end()));
    }

    // Healthy needs all three at once: an OK status, success set to true and a data status of ok.
    // Each failing row but the last breaks just one of them; the last is not JSON at all.
    void healthNeedsOkStatusAndEnvelope_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("healthy");
        QTest::newRow("ok") << 200 << QByteArray(R"({"success":true,"data":{"status":"ok"}})") << true;
        QTest::newRow("starting") << 200 << QByteArray(R"({"success":true,"data":{"status":"starting"}})")
                                  << false;
        QTest::newRow("not success") << 200 << QByteArray(R"({"success":false,"data":{"status":"ok"}})")
                                     << false;
        QTest::newRow("status 503") << 503 << QByteArray(R"({"success":true,"data":{"status":"ok"}})")
                                    << false;
        QTest::newRow("not json") << 200 << QByteArray("ok") << false;
    }
    void healthNeedsOkStatusAndEnvelope() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, healthy);
        server_->answerAlways({status, body.toStdString()});
        QCOMPARE(awaitTask(client().checkHealth()), healthy);
        // The health path is requested without the /v1 prefix that other paths get, and without a
        // token although one is set.
        QCOMPARE(server_->seen().at(0).target, std::string("/health"));
        QCOMPARE(server_->seen().at(0).authorization, std::string());
        // An unhealthy answer is an expected result here, so it leaves neither a log line nor a
        // report.
        QVERIFY(logs_.isEmpty() && reports_.empty());
    }

    void largeBodiesArriveWholeAndResultsLeaveNoCopyBehind() {
        // Bodies on either side of the size joined on a worker, of bytes that differ along their
        // length, come back exactly as sent (whatever pieces they arrived in).
        for (const int size : {1000, (3 << 20) + 7}) {
            std::string body(static_cast<size_t>(size), '\0');
            // Letters advance by 7 and shift by one more every 4096 bytes, so swapped or lost
            // blocks show up. Byte 0 is 'a' and byte 1 is 'h'; at 4096 the sum is 28673, which
            // leaves 21 modulo 26 and gives 'v', where without the shift it would be 'u'.
            for (int i = 0; i < size; ++i) body[static_cast<size_t>(i)] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
            server_->answerAlways({200, body});
            const std::optional<QByteArray> got = awaitTask(client().getBody(QStringLiteral("products")));
            QVERIFY(got.has_value());
            QCOMPARE(got->size(), qsizetype(size));
            QVERIFY(*got == QByteArray::fromStdString(body));
        }

        // The awaited result is its caller's alone: no copy stays behind to be let go later on
        // this thread. It is made on a worker, and the work's exception reaches the caller.
        QThread* madeOn = nullptr;
        // The captured pointer is written on the worker and read here only after the await, when
        // the work is over.
        const std::shared_ptr<int> taken = awaitTask(onWorkPool([&madeOn] {
            madeOn = QThread::currentThread();
            return std::make_shared<int>(7);
        }));
        QCOMPARE(*taken, 7);
        QCOMPARE(taken.use_count(), long(1));
        QVERIFY(madeOn != nullptr && madeOn != QThread::currentThread());
        const auto big = QByteArray(POSServerService::kBackgroundParseThreshold, ' ');
        const std::shared_ptr<int> parsed =
            awaitTask(POSServerService::parseInBackground(big, [](const QByteArray&) { return std::make_shared<int>(8); }));
        QCOMPARE(parsed.use_count(), long(1));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, awaitTask(onWorkPool([]() -> int { throw std::runtime_error("bad list"); })));
    }

    void listsLetGoWhereTheirLastHoldIs() {
        // Notes the thread on which an element is destroyed. Elements share the atomic, so it
        // outlives the list for as long as any holder remains.
        struct Mark {
            std::shared_ptr<std::atomic<QThread*>> endedOn;
            ~Mark() {
                if (endedOn) endedOn->store(QThread::currentThread());
            }
        };
        QThread* const ui = QThread::currentThread();
        struct Case {
            const char* name;
            qsizetype length;
            bool shared;
            bool onWorker;  // else: at once here, or (shared) not at all
        };
        // The lengths 999 and 1000 sit on either side of the limit for going to a worker. The
        // shared list is well above it, which shows that another hold counts for more than length.
        for (const Case& c : {Case{"a long list held once goes on a worker", 1000, false, true},
                              Case{"a short list goes at once", 999, false, false},
                              Case{"a long list held elsewhere stays with its other holder", 5000, true, false}}) {
            const auto endedOn = std::make_shared<std::atomic<QThread*>>(nullptr);
            QList<Mark> list(c.length, Mark{endedOn});
            endedOn->store(nullptr);  // the stand-in made for filling the list
            // Copying a QList shares its storage, so this adds a second hold without copying or
            // destroying any element.
            QList<Mark> other = c.shared ? list : QList<Mark>();
            releaseLastHoldInBackground(list);
            QVERIFY2(list.isEmpty(), c.name);
            if (c.onWorker) {
                QVERIFY2(QTest::qWaitFor([&] { return endedOn->load() != nullptr; }, 10000), c.name);
                QVERIFY2(endedOn->load() != ui, c.name);
            } else if (c.shared) {
                QCOMPARE(other.size(), c.length);
                // Still null means that no element was destroyed: the call gave up one hold, and
                // the other list keeps all of them.
                QVERIFY2(endedOn->load() == nullptr, c.name);
            } else {
                QVERIFY2(endedOn->load() == ui, c.name);
            }
            // Gives up the last hold in the shared case, so its elements end here, after the check
            // that they were still alive.
            other.clear();
        }
    }
};

// Runs the tests with a core application, whose event loop the network replies and awaited tasks
// need, and without a GUI.
QTEST_GUILESS_MAIN(ServerClientTest)
#include "server_client_test.moc"
