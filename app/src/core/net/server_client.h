#pragma once

#include <QByteArray>
#include <QCoroFuture>
#include <QCoroTask>
#include <QFuture>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPromise>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/errors/user_facing_error.h"
#include "core/async/work_pool.h"

class QNetworkAccessManager;
class QNetworkRequest;

namespace kelvora::app {

// The decoded JSON reply of the local server. None means that no usable
// reply came (server unreachable, time-out, or a failure on the way).
using JsonReply = std::optional<QJsonValue>;

// A request to the local server failed before a reply could be used. The
// message is fit to show to the user and never holds a token.
class ServerRequestError : public UserFacingError {
  public:
    enum class Kind { Timeout, Network, UnsupportedMethod, InvalidPath, File };

    ServerRequestError(Kind kind, QString message) : UserFacingError(std::move(message)), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

  private:
    Kind kind_;
};

// What the client needs of the staff session store.
struct ServerAuthHooks {
    // True when a usable access token is present (refreshed first when it is
    // about to expire).
    std::function<QCoro::Task<bool>()> ensureFreshAccessToken;
    // The current session's access token; empty when there is none.
    std::function<QString()> currentAccessToken;
    // Called after a 401 with the token that was rejected (none when the
    // request carried no token); true when the request should be sent again.
    std::function<QCoro::Task<bool>(std::optional<QString> rejectedToken)> recoverUnauthorized;
};

// One failure for the error-monitoring service.
struct ServerFailureReport {
    enum class Kind {
        Exception,  // the request failed before a reply (message = the error's text)
        Non2xx,     // the server answered outside 2xx (message = "POS Server <status> on <path>")
    };
    Kind kind = Kind::Exception;
    QString message;
    QString method;  // "GET", "POST", "PUT", "PATCH", "DELETE" or "POST(multipart)"; Exception only
    QString path;    // the caller's path
    int status = 0;  // Non2xx only
    // "source" = "pos_server_service", "http.path", and "http.method"
    // (Exception) or "http.status_code" (Non2xx).
    QMap<QString, QString> tags;
    // Non2xx only: the "pos_server_response" context (status, path,
    // response_body cut to 4000 characters, response_decoded, decode_error, url).
    QJsonObject context;
    // Exception only: the stack where the failure was caught, one frame per line.
    QString stackTrace;
};

// A decoded reply with the HTTP status it came with; status 0 and no reply when none came.
struct StatusReply {
    int status = 0;
    JsonReply reply;
};

// A GET reply whose 2xx body is kept undecoded; other replies decoded as get() decodes them.
// Status 0 and nothing else when no reply came.
struct BodyReply {
    int status = 0;
    QByteArray body;  // 2xx only
    JsonReply reply;  // outside 2xx only
};

struct ServerClientSettings {
    // Scheme, host and port of the local server; the API lives under "/v1".
    QString origin = QStringLiteral("http://127.0.0.1:3171");
    std::chrono::milliseconds requestTimeout{20000};
    std::chrono::milliseconds healthTimeout{5000};
};

struct GetOptions {
    bool requiresAuth = true;
    bool rethrowOnError = false;
    QSet<int> silentStatusCodes = {};  // not reported; the reply is returned all the same
};

struct PostOptions {
    bool requiresAuth = true;
    bool rethrowOnError = false;
    std::optional<std::chrono::milliseconds> timeout =
        std::nullopt;  // the client's request time-out when none
    bool tokenOnPublicRoute = false;  // send the staff token also where a route is public
};

// The app's one gateway to the local POS server's HTTP API. Every operation
// runs on the UI thread; requests run side by side.
class POSServerService : public QObject {
    Q_OBJECT

  public:
    static constexpr qsizetype kBackgroundParseThreshold = 262144;
    static constexpr qsizetype kReportedBodyLimit = 4000;

    explicit POSServerService(ServerClientSettings settings = {}, QObject* parent = nullptr);
    ~POSServerService() override;

    void setAuthHooks(ServerAuthHooks hooks) { auth_ = std::move(hooks); }
    void setFailureReporter(std::function<void(const ServerFailureReport&)> reporter) {
        reporter_ = std::move(reporter);
    }
    // Debug log sink; qDebug() when none is set.
    void setLogger(std::function<void(const QString&)> logger) { logger_ = std::move(logger); }
    // Whether a request is still waiting for its reply.
    bool hasRequestsInFlight() const;

    QString baseUrl() const { return settings_.origin + QStringLiteral("/v1"); }
    QString healthUrl() const { return settings_.origin + QStringLiteral("/health"); }

    // `path` is relative to the API base ("orders/most-ordered?limit=24"); build
    // paths holding ids with apiPath(). The reply is the decoded JSON whatever
    // the status, the wrapped failure value when the body is not JSON, or none.
    // Only get and post can rethrow (rethrowOnError), after reporting.
    QCoro::Task<JsonReply> get(QString path, GetOptions options = {});
    QCoro::Task<JsonReply> post(QString path, QJsonObject body, PostOptions options = {});
    QCoro::Task<JsonReply> put(QString path, QJsonObject body);
    QCoro::Task<JsonReply> patch(QString path, QJsonObject body);
    QCoro::Task<JsonReply> del(QString path);

    // Like get/put/post (authenticated, the client's time-out, one resend after a recovered 401),
    // keeping the status for callers whose next step depends on it (a 404 against a refusal).
    // `jsonBody` is sent as it is, so that bodies whose key order is agreed keep it.
    QCoro::Task<StatusReply> requestWithStatus(QByteArray method, QString path,
                                               std::optional<QByteArray> jsonBody = std::nullopt);

    // Authenticated GET giving the raw body of a 2xx reply, else none.
    QCoro::Task<std::optional<QByteArray>> getBody(QString path);
    // Authenticated GET for large lists: a 2xx body stays bytes (to be decoded off the UI thread),
    // a refusal comes back decoded with its status; failures are reported as get() reports them.
    QCoro::Task<BodyReply> getUndecoded(QString path);
    // getUndecoded whose 2xx body is handed to `sink` a piece at a time as it arrives (in order),
    // instead of being gathered: the BodyReply's body then stays empty. A refusal comes back
    // decoded with its status, and none of its bytes reach the sink.
    using BodySink = std::function<void(const QByteArray& piece)>;
    QCoro::Task<BodyReply> getStreamed(QString path, BodySink sink);

    // Multipart POST of one file (part "file", streamed from disk) with no
    // time-out. onSendProgress gets (0, total) and then (sent, total) as the
    // file is read.
    // With a stall time, a transfer that moves no byte either way for that long is aborted
    // (and gives none, like any failure).
    QCoro::Task<JsonReply> multipartPost(QString path, QString filePath,
                                         std::function<void(qint64, qint64)> onSendProgress = {},
                                         std::optional<std::chrono::milliseconds> stallTimeout = std::nullopt);

    // GET /health: true only for 200 with {"success": true, "data": {"status": "ok"}}.
    // Never fails, logs nothing.
    QCoro::Task<bool> checkHealth();

    // Runs the parser on a worker thread when the body has kBackgroundParseThreshold
    // bytes or more, else at once. The parser must be a self-contained function of
    // the bytes and give plain data; its exceptions reach the caller.
    template <typename Parser>
    static auto parseInBackground(QByteArray body, Parser parser,
                                  qsizetype threshold = kBackgroundParseThreshold)
        -> QCoro::Task<std::invoke_result_t<Parser&, const QByteArray&>>;

    // The public routes, which never carry a token. A leading "/v1" is dropped and
    // a missing leading "/" added before the exact, case-sensitive comparison.
    static bool isPublicPath(const QString& path);

    // {"success": false, "error": {"message": body, "statusCode": status}}
    static QJsonObject wrappedFailure(const QByteArray& body, int status);

  private:
    struct RawResponse {
        int status = 0;
        QByteArray body;
        QUrl url;
        QString method;  // for failure reports
    };

    QUrl apiUrl(const QString& path) const;
    QCoro::Task<RawResponse> fetch(QNetworkRequest request, QByteArray method, std::optional<QByteArray> body,
                                   std::chrono::milliseconds timeout, BodySink sink = {});
    QCoro::Task<RawResponse> send(QByteArray method, QString path, std::optional<QByteArray> body,
                                  bool requiresAuth, std::chrono::milliseconds timeout, bool hasRetried,
                                  bool tokenOnPublic = false, BodySink sink = {});
    QCoro::Task<BodyReply> getBodyReply(QString path, BodySink sink);
    QCoro::Task<JsonReply> request(QByteArray method, QString path, std::optional<QByteArray> body,
                                   bool requiresAuth, bool rethrowOnError, QSet<int> silent,
                                   std::chrono::milliseconds timeout, bool tokenOnPublic = false);
    QCoro::Task<JsonReply> multipartPostImpl(QString path, QString filePath,
                                             std::function<void(qint64, qint64)> onSendProgress,
                                             std::optional<std::chrono::milliseconds> stallTimeout,
                                             bool hasRetried);
    QCoro::Task<std::optional<QString>> authorizationToken();

    JsonReply handleResponse(const RawResponse& response, const QString& path, const QSet<int>& silent);
    void reportException(const QString& error, const QString& method, const QString& path);
    void reportNon2xx(const RawResponse& response, const QString& path, const QString* decodeError,
                      const QJsonValue* decoded);
    void log(const QString& line) const;

    ServerClientSettings settings_;
    QNetworkAccessManager* network_;
    ServerAuthHooks auth_;
    std::function<void(const ServerFailureReport&)> reporter_;
    std::function<void(const QString&)> logger_;
};

// A request path from raw segments and query parameters, each percent-encoded
// (everything but letters, digits and "-._~"):
//   apiPath({"orders", "customer", id, "page"}, {{"page", "2"}})
// Empty, "." and ".." segments are refused with ServerRequestError(InvalidPath),
// so that an id can never step out of its route.
QString apiPath(const QStringList& segments, const QList<std::pair<QString, QString>>& query = {});

template <typename Parser>
auto POSServerService::parseInBackground(QByteArray body, Parser parser, qsizetype threshold)
    -> QCoro::Task<std::invoke_result_t<Parser&, const QByteArray&>> {
    using Result = std::invoke_result_t<Parser&, const QByteArray&>;
    if (body.size() < threshold) co_return parser(body);

    // Named before it is awaited (GCC 12 destroys a lambda made inside a co_await expression twice).
    auto parse = [body = std::move(body), parser = std::move(parser)]() mutable -> Result { return parser(body); };
    auto parsing = onWorkPool(std::move(parse));
    co_return co_await std::move(parsing);
}

}  // namespace kelvora::app
