/*
 * Talks HTTP to the POS server and hands back decoded JSON, raw bodies or a status. The JSON verbs
 * run through request(), then send(), which adds the token and repeats once after a recovered 401,
 * then fetch(), which carries out one exchange. handleResponse() decodes the answer and reports
 * failed statuses, while exceptions are caught and reported one level above send(). Uploads have
 * their own path with the same token and retry rules, and the health check calls fetch() directly.
 * The service can be destroyed during any wait, so coroutines check a QPointer before they touch
 * members again.
 */
#include "core/net/server_client.h"

#include <QCoroTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHttpMultiPart>
#include <QIODevice>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QtDebug>
#include <algorithm>
#include <limits>
#include <memory>

#include "core/formats/json_value.h"
#include "core/net/reply_wait.h"
#include "core/errors/stack_trace.h"
#include "core/async/task_scope.h"

namespace kelvora::app {
namespace {

const QString kSource = QStringLiteral("pos_server_service");

// A loopback address or "localhost".
bool isOnThisMachine(const QUrl& url) {
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

bool hasSuccessStatus(const QNetworkReply& reply) {
    // The attribute is invalid as long as no HTTP response has come in, which counts as no
    // success.
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() && status.toInt() >= 200 && status.toInt() <= 299;
}

// A body as it arrives: the pieces the reply hands over, each kept as it is.
struct ArrivingBody {
    QList<QByteArray> pieces;
    // The sum of the lengths of all pieces, so that joinedBody can choose its way and reserve the
    // space without walking the list.
    qsizetype size = 0;
};

// The most a reply holds for its reader: the network thread waits for the UI thread to take it,
// so that each piece copied out on the UI thread stays small even when the UI thread was busy
// while the bytes came in.
constexpr qint64 kReplyBufferAtMost = qint64(1) << 20;

// What the reply holds now, read in one go (never more than a piece: see kReplyBufferAtMost), so
// that a list of tens of MB is not moved to ever larger blocks on the UI thread as it arrives.
QByteArray readAvailable(QNetworkReply& reply) {
    // With nothing waiting the result is empty, which both callers take as nothing to do.
    const qint64 available = reply.bytesAvailable();
    return available > 0 ? reply.read(available) : QByteArray();
}

void takeAvailable(QNetworkReply& reply, ArrivingBody& body) {
    QByteArray piece = readAvailable(reply);
    if (piece.isEmpty()) return;
    // Counted before the move, which leaves the piece empty.
    body.size += piece.size();
    body.pieces << std::move(piece);
}

// From this size a body of several pieces is joined on a worker.
constexpr qsizetype kJoinInBackgroundFrom = qsizetype(1) << 20;

QByteArray joinPieces(const QList<QByteArray>& pieces, qsizetype size) {
    QByteArray out;
    // One allocation for the whole body; without it the appends would move the bytes to larger
    // blocks again and again.
    out.reserve(size);
    for (const QByteArray& piece : pieces) out.append(piece);
    return out;
}

// The whole body: one piece as it is, a few small ones joined at once, a large body of several
// pieces joined (and its pieces let go) on a worker.
QCoro::Task<QByteArray> joinedBody(ArrivingBody body) {
    if (body.pieces.size() == 1) co_return std::move(body.pieces.first());
    // An empty body has no pieces and size 0, so it ends here as an empty array. A body of 300 KB
    // in three pieces is joined here too, while one of 5 MB goes on to the worker.
    if (body.size < kJoinInBackgroundFrom) co_return joinPieces(body.pieces, body.size);
    auto join = [pieces = std::move(body.pieces), size = body.size] { return joinPieces(pieces, size); };
    auto joining = onWorkPool(std::move(join));
    co_return co_await std::move(joining);
}

// Streams a file to the multipart encoder and reports how far it has been read.
class ProgressFileDevice : public QIODevice {
  public:
    ProgressFileDevice(const QString& path, std::function<void(qint64, qint64)> onProgress)
        : file_(path), onProgress_(std::move(onProgress)) {}

    // Has to succeed before the device is given to a part: it fixes the total that size() and the
    // progress calls use. On failure the reason is put in *error, which must not be null.
    bool openForUpload(QString* error) {
        if (!file_.open(QIODevice::ReadOnly)) {
            *error = file_.errorString();
            return false;
        }
        total_ = file_.size();
        // Unbuffered, so the base class does not read ahead into a buffer of its own and the
        // reported position follows what the reader has really taken.
        return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    qint64 total() const { return total_; }

    // Random access with a known size lets the network code state the length up front and go back
    // to the start if it must send the body again.
    bool isSequential() const override { return false; }
    qint64 size() const override { return total_; }
    // The file and the base class each keep a position, and both must move together. If the file
    // cannot seek, the base position stays where it was.
    bool seek(qint64 pos) override { return file_.seek(pos) && QIODevice::seek(pos); }
    bool atEnd() const override { return file_.atEnd(); }

  protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 n = file_.read(data, maxSize);
        // Not called at the end of the file (0) or on a read error (-1). After a seek back to the
        // start the reported position falls again, so a listener cannot count on it only growing.
        if (n > 0 && onProgress_) onProgress_(file_.pos(), total_);
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

  private:
    QFile file_;
    std::function<void(qint64, qint64)> onProgress_;
    qint64 total_ = 0;
};

// Accepts printable ASCII without the space. A line break would otherwise end the header line, and
// a character above Latin-1 would be lost in toLatin1(). An empty text passes, so the caller tests
// for that itself.
bool isHeaderSafe(const QString& token) {
    for (QChar c : token) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e) return false;
    }
    return true;
}

// File name for a Content-Disposition parameter: quotes, backslashes and
// control characters cannot end the parameter early.
QString dispositionFileName(const QString& name) {
    // For example a"b\c.csv becomes a%22b%5Cc.csv, and a tab becomes an underscore. Other
    // characters, non-ASCII ones included, are kept.
    QString out;
    for (QChar c : name) {
        if (c == u'"')
            out += QStringLiteral("%22");
        else if (c == u'\\')
            out += QStringLiteral("%5C");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += u'_';
        else
            out += c;
    }
    return out;
}

// One leading slash and then a "v1/" are dropped before the test, so "/v1/auth/login" and "Auth"
// match while "v1/authors" does not. reportNon2xx relies on this to keep bodies out of reports.
bool isAuthPath(QString path) {
    if (path.startsWith(QStringLiteral("/"))) path = path.mid(1);
    if (path.startsWith(QStringLiteral("v1/"))) path = path.mid(3);
    return path.startsWith(QStringLiteral("auth/"), Qt::CaseInsensitive) ||
           path.compare(QStringLiteral("auth"), Qt::CaseInsensitive) == 0;
}

QString cutForReport(const QString& body) {
    // The limit counts UTF-16 units, and a body of exactly that length is returned whole. A cut
    // body is followed by an ellipsis, so it can be one unit longer than the limit.
    if (body.size() <= POSServerService::kReportedBodyLimit) return body;
    qsizetype cut = POSServerService::kReportedBodyLimit;
    if (body.at(cut - 1).isHighSurrogate()) --cut;  // never split a character
    return body.left(cut) + QChar(0x2026);
}

}  // namespace

// The manager is a child of the service, and replies are children of the manager. Destroying the
// service therefore destroys its open replies, which is what wakes the coroutines still waiting on
// them.
POSServerService::POSServerService(ServerClientSettings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), network_(new QNetworkAccessManager(this)) {
    // Loopback only: never route through a proxy from the environment.
    network_->setProxy(QNetworkProxy::NoProxy);
}

POSServerService::~POSServerService() = default;

bool POSServerService::hasRequestsInFlight() const { return hasUnfinishedReplies(network_); }

void POSServerService::log(const QString& line) const {
    if (logger_)
        logger_(line);
    else
        qDebug().noquote() << line;
}

// "/v1/staff" and "staff" both become "/staff" and match. Entries are compared whole, so
// "/staff/12" is not public; only "/swagger/" works as a prefix.
bool POSServerService::isPublicPath(const QString& path) {
    QString p = path;
    if (p.startsWith(QStringLiteral("/v1/"))) p = p.mid(3);
    if (!p.startsWith(u'/')) p.prepend(u'/');
    static const QStringList kPublic = {
        QStringLiteral("/auth/login"), QStringLiteral("/auth/refresh"),
        QStringLiteral("/configs"),    QStringLiteral("/configs/refresh"),
        QStringLiteral("/staff"),      QStringLiteral("/staff/validate-pin"),
        QStringLiteral("/health"),
    };
    return kPublic.contains(p) || p.startsWith(QStringLiteral("/swagger/"));
}

// Gives an undecodable body the shape of a server refusal, so that callers can treat both alike. A
// 502 with the body "Bad gateway" becomes success false with error.message "Bad gateway" and
// error.statusCode 502.
QJsonObject POSServerService::wrappedFailure(const QByteArray& body, int status) {
    return QJsonObject{
        {QStringLiteral("success"), false},
        {QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QString::fromUtf8(body)},
                                              {QStringLiteral("statusCode"), status}}},
    };
}

QUrl POSServerService::apiUrl(const QString& path) const {
    // Tolerant parsing encodes stray spaces and non-ASCII text; ids belong in
    // apiPath() segments, which arrive here already encoded.
    QUrl url(baseUrl() + u'/' + path);
    // Thrown before anything is sent. The callers catch it like a network failure, so a bad path
    // is reported and gives no reply.
    if (!url.isValid()) {
        throw ServerRequestError(ServerRequestError::Kind::InvalidPath,
                                 QStringLiteral("Invalid request path: %1").arg(path));
    }
    return url;
}

// Carries out one exchange and returns whatever status the server gave, 4xx and 5xx included. It
// throws only when there is no usable answer: an unknown method, a time-out, a reply destroyed
// while waiting, or no HTTP status at all. The arguments are taken by value because the coroutine
// can outlive the caller's own variables.
QCoro::Task<POSServerService::RawResponse> POSServerService::fetch(QNetworkRequest request, QByteArray method,
                                                                   std::optional<QByteArray> body,
                                                                   std::chrono::milliseconds timeout,
                                                                   BodySink sink) {
    // A redirect is not followed: its 3xx status comes back to the caller, who treats it as a
    // failure, and the Authorization header is not carried on to another address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A server on this machine is asked for its reply as it is: packing a catalogue of tens of MB
    // takes the server longer than carrying it does, and unpacking it costs the app as much again.
    if (isOnThisMachine(request.url())) request.setRawHeader("Accept-Encoding", "identity");

    // Becomes null when the reply is destroyed with the manager, which is how the code after the
    // wait learns that the service has gone.
    QPointer<QNetworkReply> reply;
    if (method == "GET")
        reply = network_->get(request);
    else if (method == "DELETE")
        reply = network_->deleteResource(request);
    else if (method == "POST")
        reply = network_->post(request, body.value_or(QByteArray()));
    else if (method == "PUT")
        reply = network_->put(request, body.value_or(QByteArray()));
    else if (method == "PATCH")
        reply = network_->sendCustomRequest(request, "PATCH", body.value_or(QByteArray()));
    else {
        // No reply exists yet, so there is nothing to abort or release.
        throw ServerRequestError(
            ServerRequestError::Kind::UnsupportedMethod,
            QStringLiteral("Unsupported HTTP method: %1").arg(QString::fromLatin1(method)));
    }

    // The body is taken as it arrives, a piece at a time: a list of tens of MB is then not copied
    // out in one go on the UI thread when the reply ends, and is joined on a worker.
    // With a sink, a 2xx body goes to it piece by piece and is not kept here.
    auto received = std::make_shared<ArrivingBody>();
    // Holds the collected body by shared ownership, as the signal connection keeps a copy of this
    // function that can outlast the coroutine's frame. The status is known before the first body
    // bytes, so each piece can be sorted at once. Failed replies are collected even with a sink,
    // because handleResponse needs their body.
    const auto take = [received, sink](QNetworkReply& from) {
        if (sink && hasSuccessStatus(from)) {
            if (const QByteArray piece = readAvailable(from); !piece.isEmpty()) sink(piece);
            return;
        }
        takeAvailable(from, *received);
    };
    // The connection below has to empty this buffer as it fills: a full buffer stops the download
    // until someone reads.
    reply->setReadBufferSize(kReplyBufferAtMost);
    // The reply is both sender and context, so the raw pointer cannot be used after the reply is
    // gone.
    QObject::connect(reply, &QIODevice::readyRead, reply, [from = reply.data(), take] { take(*from); });

    // A hard limit on the whole exchange (the transfer time-out of Qt only
    // measures inactivity). Aborting also withdraws the request.
    auto waiting = waitForReply(reply, timeout);
    const bool timedOut = co_await std::move(waiting);
    // Tested before any member is used, because a destroyed service also ends the wait this way.
    if (!reply) {
        throw ServerRequestError(ServerRequestError::Kind::Network,
                                 QStringLiteral("The request to the local POS server was cancelled."));
    }
    // Releases the reply on each way out from here, the throws included. It is deleted later and
    // not at once, since one of its own signals may still be running.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
        reply.data(), [](QNetworkReply* r) { r->deleteLater(); });

    // Has to come before the status test: a reply aborted halfway through its body already has a
    // status and would otherwise pass as complete. The limit is shown in seconds, so 1500 ms reads
    // as 1.5.
    if (timedOut) {
        throw ServerRequestError(ServerRequestError::Kind::Timeout,
                                 QStringLiteral("The local POS server did not answer within %1 seconds.")
                                     .arg(static_cast<double>(timeout.count()) / 1000.0));
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        throw ServerRequestError(
            ServerRequestError::Kind::Network,
            QStringLiteral("Cannot reach the local POS server: %1").arg(reply->errorString()));
    }
    // Takes what came in since the last readyRead, through the same choice between sink and store.
    take(*reply);
    // Copied out now, as the reply is released on the next line.
    const QUrl url = reply->url();
    owner.reset();  // all of it is read: the reply goes before the pieces are joined
    const UnderWayMark joining(network_);  // a large body is joined on a later turn
    QByteArray whole = co_await joinedBody(std::move(*received));
    // Only values held in this frame are used after the join, so the service may have gone by now.
    // For a 2xx reply that went to a sink the body is empty.
    co_return RawResponse{status.toInt(), std::move(whole), url, QString::fromLatin1(method)};
}

// Gives no token when no hook is set, the refresh fails, the service has gone, or the token is
// empty or cannot stand in a header. The caller then sends the request without an Authorization
// header.
QCoro::Task<std::optional<QString>> POSServerService::authorizationToken() {
    if (!auth_.ensureFreshAccessToken) co_return std::nullopt;
    QPointer<POSServerService> self(this);
    // A copy, so that the function object being awaited stays alive if the service and its hooks
    // are destroyed meanwhile.
    auto ensure = auth_.ensureFreshAccessToken;
    const bool fresh = co_await ensure();
    if (!self || !fresh || !auth_.currentAccessToken) co_return std::nullopt;
    const QString token = auth_.currentAccessToken();
    if (token.isEmpty() || !isHeaderSafe(token)) co_return std::nullopt;
    co_return token;
}

// Sends a request with its token and, after a 401, lets the recovery hook run and repeats the
// request at most once. A second 401 is returned to the caller like any other status.
QCoro::Task<POSServerService::RawResponse> POSServerService::send(QByteArray method, QString path,
                                                                  std::optional<QByteArray> body,
                                                                  bool requiresAuth,
                                                                  std::chrono::milliseconds timeout,
                                                                  bool hasRetried,
                                                                  bool tokenOnPublic,
                                                                  BodySink sink) {
    QPointer<POSServerService> self(this);
    const QUrl url = apiUrl(path);
    // The path is taken from the finished URL, so a query does not hide a public route.
    // tokenOnPublic asks for the token even there.
    const bool wantsAuth = requiresAuth && (tokenOnPublic || !isPublicPath(url.path(QUrl::FullyEncoded)));

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    std::optional<QString> token;
    if (wantsAuth) {
        token = co_await authorizationToken();
        if (!self)
            throw ServerRequestError(ServerRequestError::Kind::Network, QStringLiteral("Client closed."));
        if (token) request.setRawHeader("Authorization", "Bearer " + token->toLatin1());
    }

    RawResponse response = co_await fetch(request, method, body, timeout, sink);
    if (!self) throw ServerRequestError(ServerRequestError::Kind::Network, QStringLiteral("Client closed."));

    // A 401 to a request that was not meant to carry a token is left alone. The hook receives the
    // token that was sent, or none if there was none to send.
    if (response.status == 401 && wantsAuth && !hasRetried && auth_.recoverUnauthorized) {
        auto recover = auth_.recoverUnauthorized;
        const bool recovered = co_await recover(token);
        if (!self)
            throw ServerRequestError(ServerRequestError::Kind::Network, QStringLiteral("Client closed."));
        if (recovered) {
            // hasRetried is now true, which ends the recursion. The token is asked for afresh, and
            // the sink has seen nothing of the first attempt, because a 401 body never goes to it.
            co_return co_await send(method, path, body, requiresAuth, timeout, true, tokenOnPublic, sink);
        }
    }
    co_return response;
}

// Always returns a value. JSON is returned as decoded even for a failed status, so the caller can
// read the server's own error; anything else becomes a wrapped failure, even under a 2xx status.
JsonReply POSServerService::handleResponse(const RawResponse& response, const QString& path,
                                           const QSet<int>& silent) {
    const bool failed = response.status < 200 || response.status > 299;
    // A 401 and the statuses the caller named as silent are still logged, but they do not reach
    // the reporter.
    const bool reported = failed && response.status != 401 && !silent.contains(response.status);

    QString decodeError;
    const std::optional<QJsonValue> decoded = decodeJsonValue(response.body, &decodeError);
    if (decoded) {
        if (!failed) return decoded;
        if (reported)
            reportNon2xx(response, path, nullptr, &*decoded);
        else
            log(QStringLiteral("POS Server Error: %1").arg(response.status));
        return decoded;
    }
    log(QStringLiteral("Error decoding POS server response: %1").arg(decodeError));
    if (reported) reportNon2xx(response, path, &decodeError, nullptr);
    return QJsonValue(wrappedFailure(response.body, response.status));
}

void POSServerService::reportException(const QString& error, const QString& method, const QString& path) {
    log(QStringLiteral("POS Server %1 Error [%2]: %3").arg(method, path, error));
    if (!reporter_) return;
    ServerFailureReport report;
    report.kind = ServerFailureReport::Kind::Exception;
    report.message = error;
    report.method = method;
    report.path = path;
    report.tags = {{QStringLiteral("http.method"), method},
                   {QStringLiteral("http.path"), path},
                   {QStringLiteral("source"), kSource}};
    report.stackTrace = currentStackTrace();
    reporter_(report);
}

void POSServerService::reportNon2xx(const RawResponse& response, const QString& path,
                                    const QString* decodeError, const QJsonValue* decoded) {
    // The path is filled in last on purpose: it may hold percent escapes such as %20, which a
    // later arg() call would take for a placeholder.
    log(QStringLiteral("POS Server Error: %1 on %2").arg(response.status).arg(path));
    if (!reporter_) return;
    ServerFailureReport report;
    report.kind = ServerFailureReport::Kind::Non2xx;
    report.message = QStringLiteral("POS Server %1 on %2").arg(response.status).arg(path);
    report.path = path;
    report.status = response.status;
    report.method = response.method;
    report.tags = {{QStringLiteral("http.status_code"), QString::number(response.status)},
                   {QStringLiteral("http.path"), path},
                   {QStringLiteral("source"), kSource}};
    QJsonObject context{
        {QStringLiteral("status"), response.status},
        {QStringLiteral("path"), path},
    };
    // Replies of the sign-in routes may carry tokens: their reports hold method, path and
    // status only.
    if (!isAuthPath(path)) {
        context.insert(QStringLiteral("response_body"), cutForReport(QString::fromUtf8(response.body)));
        // Only an object is added in decoded form; an array or a plain value shows up in the body
        // text alone.
        if (decoded && decoded->isObject()) context.insert(QStringLiteral("response_decoded"), *decoded);
    }
    if (decodeError) context.insert(QStringLiteral("decode_error"), *decodeError);
    if (response.url.isValid()) context.insert(QStringLiteral("url"), response.url.toString());
    report.context = context;
    reporter_(report);
}

// The shared way of the JSON verbs. Without an answer the result is empty, after a report; with
// rethrowOnError the original exception goes on to the caller instead. If the service has gone,
// the result is empty in both cases and nothing is reported.
QCoro::Task<JsonReply> POSServerService::request(QByteArray method, QString path,
                                                 std::optional<QByteArray> body, bool requiresAuth,
                                                 bool rethrowOnError, QSet<int> silent,
                                                 std::chrono::milliseconds timeout, bool tokenOnPublic) {
    QPointer<POSServerService> self(this);
    // Keeps the exception past its handler, so that it can be reported first and then thrown on
    // unchanged.
    std::exception_ptr failure;
    QString failureText;
    try {
        const RawResponse response = co_await send(method, path, body, requiresAuth, timeout, false, tokenOnPublic);
        if (!self) co_return std::nullopt;
        co_return handleResponse(response, path, silent);
    } catch (const std::exception& e) {
        // TaskCancelled must stay outside the std::exception family, or this handler would catch
        // it first and report a cancelled task as a failure.
        failure = std::current_exception();
        failureText = QString::fromUtf8(e.what());
    } catch (const TaskCancelled&) {
        throw;  // the work has ended: nothing to report or retry
    } catch (...) {
        failure = std::current_exception();
        failureText = QStringLiteral("unknown error");
    }
    if (!self) co_return std::nullopt;
    reportException(failureText, QString::fromLatin1(method), path);
    if (rethrowOnError) std::rethrow_exception(failure);
    co_return std::nullopt;
}

// Not a coroutine itself: it passes on the task of request(), whose frame owns the moved
// arguments.
QCoro::Task<JsonReply> POSServerService::get(QString path, GetOptions options) {
    return request("GET", std::move(path), std::nullopt, options.requiresAuth, options.rethrowOnError,
                   std::move(options.silentStatusCodes), settings_.requestTimeout);
}

// The body is turned into bytes before the task is made, so later changes to the caller's object
// have no effect on the request. Without a time-out of its own the call uses the general one.
QCoro::Task<JsonReply> POSServerService::post(QString path, QJsonObject body, PostOptions options) {
    return request("POST", std::move(path), QJsonDocument(body).toJson(QJsonDocument::Compact),
                   options.requiresAuth, options.rethrowOnError, {},
                   options.timeout.value_or(settings_.requestTimeout), options.tokenOnPublicRoute);
}

// Failures are reported but never thrown, as in patch() and del(); the caller sees an empty reply.
QCoro::Task<JsonReply> POSServerService::put(QString path, QJsonObject body) {
    return request("PUT", std::move(path), QJsonDocument(body).toJson(QJsonDocument::Compact), true, false,
                   {}, settings_.requestTimeout);
}

QCoro::Task<JsonReply> POSServerService::patch(QString path, QJsonObject body) {
    return request("PATCH", std::move(path), QJsonDocument(body).toJson(QJsonDocument::Compact), true, false,
                   {}, settings_.requestTimeout);
}

QCoro::Task<JsonReply> POSServerService::del(QString path) {
    return request("DELETE", std::move(path), std::nullopt, true, false, {}, settings_.requestTimeout);
}

// Lets the caller tell statuses apart, which a plain reply does not. A default StatusReply means
// that no answer came or that the service has gone.
QCoro::Task<StatusReply> POSServerService::requestWithStatus(QByteArray method, QString path,
                                                            std::optional<QByteArray> jsonBody) {
    QPointer<POSServerService> self(this);
    QString failureText;
    try {
        const RawResponse response = co_await send(method, path, jsonBody, true, settings_.requestTimeout, false);
        if (!self) co_return StatusReply{};
        co_return StatusReply{response.status, handleResponse(response, path, {})};
    } catch (const std::exception& e) {
        failureText = QString::fromUtf8(e.what());
    } catch (const TaskCancelled&) {
        throw;  // the work has ended: nothing to report or retry
    } catch (...) {
        failureText = QStringLiteral("unknown error");
    }
    if (self) reportException(failureText, QString::fromLatin1(method), path);
    co_return StatusReply{};
}

// With an empty sink the whole 2xx body is collected and returned undecoded.
QCoro::Task<BodyReply> POSServerService::getUndecoded(QString path) { return getBodyReply(std::move(path), {}); }

QCoro::Task<BodyReply> POSServerService::getStreamed(QString path, BodySink sink) {
    return getBodyReply(std::move(path), std::move(sink));
}

QCoro::Task<BodyReply> POSServerService::getBodyReply(QString path, BodySink sink) {
    QPointer<POSServerService> self(this);
    QString failureText;
    try {
        const RawResponse response =
            co_await send("GET", path, std::nullopt, true, settings_.requestTimeout, false, false, sink);
        if (!self) co_return BodyReply{};
        BodyReply out;
        out.status = response.status;
        if (response.status >= 200 && response.status <= 299)
            out.body = response.body;
        else
            out.reply = handleResponse(response, path, {});
        co_return out;
    } catch (const std::exception& e) {
        failureText = QString::fromUtf8(e.what());
    } catch (const TaskCancelled&) {
        throw;  // the work has ended: nothing to report or retry
    } catch (...) {
        failureText = QStringLiteral("unknown error");
    }
    if (self) reportException(failureText, QStringLiteral("GET"), path);
    co_return BodyReply{};
}

QCoro::Task<std::optional<QByteArray>> POSServerService::getBody(QString path) {
    QPointer<POSServerService> self(this);
    QString failureText;
    try {
        const RawResponse response =
            co_await send("GET", path, std::nullopt, true, settings_.requestTimeout, false);
        if (!self) co_return std::nullopt;
        if (response.status >= 200 && response.status <= 299) co_return response.body;
        // Called only for its logging and reporting; the decoded error is dropped, and the caller
        // just learns that there is no body.
        handleResponse(response, path, {});
        co_return std::nullopt;
    } catch (const std::exception& e) {
        failureText = QString::fromUtf8(e.what());
    } catch (const TaskCancelled&) {
        throw;  // the work has ended: nothing to report or retry
    } catch (...) {
        failureText = QStringLiteral("unknown error");
    }
    if (self) reportException(failureText, QStringLiteral("GET"), path);
    co_return std::nullopt;
}

QCoro::Task<JsonReply> POSServerService::multipartPost(QString path, QString filePath,
                                                       std::function<void(qint64, qint64)> onSendProgress,
                                                       std::optional<std::chrono::milliseconds> stallTimeout) {
    return multipartPostImpl(std::move(path), std::move(filePath), std::move(onSendProgress), stallTimeout, false);
}

// Uploads one file as the form field "file". Unlike fetch() it sets no limit on the whole
// exchange, only on the time without progress, so a large file may take as long as it needs while
// bytes keep moving.
QCoro::Task<JsonReply> POSServerService::multipartPostImpl(QString path, QString filePath,
                                                           std::function<void(qint64, qint64)> onSendProgress,
                                                           std::optional<std::chrono::milliseconds> stallTimeout,
                                                           bool hasRetried) {
    QPointer<POSServerService> self(this);
    QString failureText;
    try {
        const QUrl url = apiUrl(path);
        const bool wantsAuth = !isPublicPath(path);
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        if (stallTimeout) request.setTransferTimeout(static_cast<int>(stallTimeout->count()));
        std::optional<QString> token;
        if (wantsAuth) {
            token = co_await authorizationToken();
            // The token is fetched before the multipart objects are created, so leaving here has
            // nothing to clean up.
            if (!self) co_return std::nullopt;
            if (token) request.setRawHeader("Authorization", "Bearer " + token->toLatin1());
        }

        auto* multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        auto* device = new ProgressFileDevice(filePath, onSendProgress);
        // Ties the device to the multipart object, so deleting that object also closes the file.
        // This covers the failed open below, where no reply exists yet to own either of them.
        device->setParent(multi);
        QString openError;
        if (!device->openForUpload(&openError)) {
            delete multi;
            throw ServerRequestError(
                ServerRequestError::Kind::File,
                QStringLiteral("Cannot read %1: %2").arg(QFileInfo(filePath).fileName(), openError));
        }
        // Tells the listener the total size before the first byte is read. A repeat after a 401
        // comes through here too, so progress starts again from 0.
        if (onSendProgress) onSendProgress(0, device->total());

        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"%1\"")
                           .arg(dispositionFileName(QFileInfo(filePath).fileName())));
        part.setBodyDevice(device);
        multi->append(part);

        QPointer<QNetworkReply> reply = network_->post(request, multi);
        // From here the reply owns the multipart object and, through it, the file. Both must live
        // until the upload ends, because the body is read while it is being sent.
        multi->setParent(reply);
        auto waiting = waitForReply(reply, std::nullopt);
        // The result is ignored: no time-out is passed, so the wait cannot end by one. A stalled
        // transfer is aborted by Qt and shows up below as a reply without a status.
        co_await std::move(waiting);
        if (!self) co_return std::nullopt;
        if (!reply) {
            throw ServerRequestError(ServerRequestError::Kind::Network,
                                     QStringLiteral("The upload to the local POS server was cancelled."));
        }
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> owner(
            reply.data(), [](QNetworkReply* r) { r->deleteLater(); });
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid()) {
            // Qt ends a stalled transfer as a cancelled operation. Only with a stall limit set is
            // this read as a time-out; a limit of 30000 ms is reported as 30 seconds.
            if (reply->error() == QNetworkReply::OperationCanceledError && stallTimeout) {
                throw ServerRequestError(ServerRequestError::Kind::Timeout,
                                         QStringLiteral("The upload made no progress for %1 seconds.")
                                             .arg(static_cast<double>(stallTimeout->count()) / 1000.0));
            }
            throw ServerRequestError(
                ServerRequestError::Kind::Network,
                QStringLiteral("Cannot reach the local POS server: %1").arg(reply->errorString()));
        }
        const RawResponse response{status.toInt(), reply->readAll(), reply->url(), QStringLiteral("POST(multipart)")};
        // The reply, and with it the open file, is let go before a possible repeat opens the file
        // again.
        owner.reset();

        if (response.status == 401 && wantsAuth && !hasRetried && auth_.recoverUnauthorized) {
            auto recover = auth_.recoverUnauthorized;
            const bool recovered = co_await recover(token);
            if (!self) co_return std::nullopt;
            if (recovered) {
                // Starts over with a new device from the first byte, as the old one was used up.
                // The flag keeps this to a single repeat.
                co_return co_await multipartPostImpl(path, filePath, onSendProgress, stallTimeout, true);
            }
        }
        co_return handleResponse(response, path, {});
    } catch (const std::exception& e) {
        failureText = QString::fromUtf8(e.what());
    } catch (const TaskCancelled&) {
        throw;  // the work has ended: nothing to report or retry
    } catch (...) {
        failureText = QStringLiteral("unknown error");
    }
    if (self) reportException(failureText, QStringLiteral("POST(multipart)"), path);
    co_return std::nullopt;
}

// Goes straight to fetch(), so it sends no token, triggers no recovery and reports nothing: a
// server that is down simply gives false.
QCoro::Task<bool> POSServerService::checkHealth() {
    QPointer<POSServerService> self(this);
    try {
        QNetworkRequest request{QUrl(healthUrl())};
        const RawResponse response = co_await fetch(request, "GET", std::nullopt, settings_.healthTimeout);
        if (!self || response.status != 200) co_return false;
        const auto decoded = decodeJsonValue(response.body);
        if (!decoded || !decoded->isObject()) co_return false;
        const QJsonObject root = decoded->toObject();
        // Both must hold: {"success": true, "data": {"status": "ok"}} is healthy, while "success"
        // given as text, or missing data, is not.
        co_return root.value(QStringLiteral("success")).toBool(false) &&
            root.value(QStringLiteral("data")).toObject().value(QStringLiteral("status")) ==
                QJsonValue(QStringLiteral("ok"));
    } catch (const TaskCancelled&) {
        throw;  // the work has ended: nothing to report or retry
    } catch (...) {
        co_return false;
    }
}

// Builds the path for the request methods from raw ids. The segments "items" and "a/b" with the
// query q = "x y" give items/a%2Fb?q=x%20y, so a slash inside an id cannot open a new segment.
QString apiPath(const QStringList& segments, const QList<std::pair<QString, QString>>& query) {
    QStringList encoded;
    encoded.reserve(segments.size());
    for (const QString& segment : segments) {
        // Percent-encoding leaves dots as they are, so "." and ".." would still act as steps in
        // the path, and an empty id would turn the address into that of a different route.
        if (segment.isEmpty() || segment == u"." || segment == u"..") {
            throw ServerRequestError(ServerRequestError::Kind::InvalidPath,
                                     QStringLiteral("Invalid request path: an id is empty or not allowed."));
        }
        encoded << QString::fromLatin1(QUrl::toPercentEncoding(segment));
    }
    QString path = encoded.join(u'/');
    QStringList pairs;
    for (const auto& [key, value] : query) {
        pairs << QString::fromLatin1(QUrl::toPercentEncoding(key)) + u'=' +
                     QString::fromLatin1(QUrl::toPercentEncoding(value));
    }
    if (!pairs.isEmpty()) path += u'?' + pairs.join(u'&');
    return path;
}

}  // namespace kelvora::app
