/*
 * Turns the raw text of a failed backup request into one sentence for staff, going from the most
 * exact evidence to the vaguest. A known error code found in the text decides first, then known
 * wordings anywhere in it. If neither fits, the readable part of the text is taken out, stripped
 * of addresses and credentials, shortened and shown behind a fixed prefix. The lookups return
 * nullopt for "not known", which is what sends the work on to the next stage.
 */
#include "utils/backup_error.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <array>
#include <utility>

namespace kelvora::app {

namespace {

// Texts shared by several codes; the table in messageOfCode points at them, so they have to
// outlive it.
const QString kDeviceRejected = QStringLiteral("Backup server rejected this device. Sync the device, then retry.");
const QString kClockWrong = QStringLiteral(
    "The backup request clock is incorrect. Check the device date, time, and automatic clock settings.");
const QString kVerificationFailed = QStringLiteral(
    "Backup request verification failed. Sync the device, then retry. If it persists, contact support.");
const QString kUploadUnverified = QStringLiteral("Upload could not be verified. Try again.");

std::optional<QString> messageOfCode(const QString& code) {
    // The array size is spelled out, so adding a row means raising the 10 as well. Codes are
    // compared whole and case-sensitively.
    static const std::array<std::pair<const char*, const QString*>, 10> kShared{{
        {"invalid_credentials", &kDeviceRejected},
        {"device_inactive", &kDeviceRejected},
        {"credential_not_found", &kDeviceRejected},
        {"timestamp_skew", &kClockWrong},
        {"invalid_timestamp", &kClockWrong},
        {"invalid_signature", &kVerificationFailed},
        {"missing_signature_headers", &kVerificationFailed},
        {"body_hash_mismatch", &kVerificationFailed},
        {"object_missing", &kUploadUnverified},
        {"remote_size_mismatch", &kUploadUnverified},
    }};
    for (const auto& [name, text] : kShared) {
        if (code == QLatin1String(name)) return *text;
    }
    if (code == QLatin1String("pending_session_exists"))
        return QStringLiteral("A backup is already pending. Wait for it to complete or expire.");
    if (code == QLatin1String("device_secret_unavailable"))
        return QStringLiteral("Backup server cannot read this device\u2019s credential. Sync the device, then retry.");
    if (code == QLatin1String("storage_presign"))
        return QStringLiteral(
            "Backup storage could not create an upload link. Check the backup server storage settings.");
    if (code == QLatin1String("archive_too_large"))
        return QStringLiteral("The backup exceeds the server size limit. Contact support.");
    // An unknown code is no failure: the caller goes on to the wording tests.
    return std::nullopt;
}

bool containsAny(const QString& text, std::initializer_list<const char*> needles) {
    for (const char* n : needles) {
        if (text.contains(QLatin1String(n))) return true;
    }
    return false;
}

// The tests on the whole lower-cased text. Besides the backup server's and the platform's
// wordings, the time-out and unreachable tests know the texts of our own HTTP layers: the
// server's cloud client ("request failed: timed out", "request failed: Connection",
// "ConnectionTimeout") and the app's client ("did not answer within", "Cannot reach the local
// POS server: …", "Host … not found").
std::optional<QString> messageOfText(const QString& raw) {
    // The needles below must be lower case to match this copy. The first hit wins, so the order is
    // part of the result: "handshake timed out" reads as a time-out, not as a certificate problem.
    const QString lower = raw.toLower();
    if (lower.contains(QLatin1String("backup server configuration is missing")))
        return QStringLiteral("Backup is not configured. Sync the device, then retry.");
    // Compared with the whole text, so a longer message that merely contains the word goes on to
    // the later tests.
    if (lower.trimmed() == QLatin1String("forbidden"))
        return QStringLiteral(
            "Your POS account cannot access backups. Check its device settings permissions, then sync.");
    if (containsAny(lower, {"invalid credentials", "unauthorized"}))
        return QStringLiteral("Backup access was rejected. Sync the device and sign in again.");
    if (containsAny(lower, {"timeoutexception", "deadline exceeded", "timed out", "connectiontimeout",
                            "did not answer within"}))
        return QStringLiteral(
            "The backup request timed out. Check the latest backup before retrying; it may still be running.");
    static const QRegularExpression kHostNotFound(QStringLiteral(R"re(host \S+ not found)re"));
    // The word boundary lets "request failed: connection reset" through but not
    // "connectiontimeout", which belongs to the time-out test above.
    static const QRegularExpression kConnectionFailed(QStringLiteral(R"re(request failed: connection\b)re"));
    if (containsAny(lower, {"connection refused", "failed host lookup", "fetch failed", "no such host", "cannot reach"}) ||
        kHostNotFound.match(lower).hasMatch() || kConnectionFailed.match(lower).hasMatch())
        return QStringLiteral("Backup server is unavailable. Check your connection and the server.");
    if (containsAny(lower, {"certificate", "handshake"}))
        return QStringLiteral(
            "A secure backup connection could not be established. Check the server certificate and device clock.");
    return std::nullopt;
}

// Picks the server's own message out of a JSON body that may follow other text: 'Reply 500:
// {"error":{"message":"Disk full"}}' gives "Disk full". The parse runs from the first brace to the
// end, so anything after the object makes it fail, and the whole trimmed text is returned.
QString detailOf(const QString& raw) {
    const QString trimmed = raw.trimmed();
    const qsizetype brace = trimmed.indexOf(u'{');
    if (brace < 0) return trimmed;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(trimmed.mid(brace).toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return trimmed;
    const QJsonObject root = doc.object();
    const QJsonValue errorMember = root.value(QStringLiteral("error"));
    // An "error" that is an object is asked for its message; when it is a plain string or absent,
    // the top-level "message" is used. A missing, empty or non-text message falls back to the
    // whole text.
    const QJsonValue taken = errorMember.isObject() ? errorMember.toObject().value(QStringLiteral("message"))
                                                    : root.value(QStringLiteral("message"));
    if (taken.isString() && !taken.toString().isEmpty()) return taken.toString();
    return trimmed;
}

QString scrubbed(QString detail) {
    static const QRegularExpression kAddress(QStringLiteral(R"re(https?://[^\s"<>]+)re"));
    static const QRegularExpression kBearer(QStringLiteral(R"re(Bearer\s+\S+)re"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression kSecret(
        QStringLiteral(R"re("(secret|deviceSecret|accessToken|refreshToken|password|signature)"\s*:\s*"[^"]*")re"),
        QRegularExpression::CaseInsensitiveOption);
    detail.replace(kAddress, QStringLiteral("[URL omitted]"));
    detail.replace(kBearer, QStringLiteral("Bearer [omitted]"));
    // \1 keeps the member's name, so '"password": "abc"' becomes '"password":"[omitted]"' and the
    // reader still sees which member was there.
    detail.replace(kSecret, QStringLiteral(R"re("\1":"[omitted]")re"));
    static const QRegularExpression kWhite(QStringLiteral(R"re(\s+)re"));
    // Line breaks and runs of blanks become single spaces, which keeps the message on one line.
    detail.replace(kWhite, QStringLiteral(" "));
    return detail;
}

}  // namespace

QString backupFailureMessage(const QString& raw) {
    // Searches the raw text without parsing it, so a code is found even when the body is preceded
    // by other text or is not valid JSON. The first match counts.
    static const QRegularExpression kCode(QStringLiteral(R"re("code"\s*:\s*"([^"]+)")re"));
    const QRegularExpressionMatch code = kCode.match(raw);
    if (code.hasMatch()) {
        if (std::optional<QString> known = messageOfCode(code.captured(1))) return *known;
    }
    if (std::optional<QString> known = messageOfText(raw)) return *known;

    // Scrubbing has to come before the cut below: a secret cut in the middle would lose its
    // closing quote, and the pattern would no longer match it.
    const QString detail = scrubbed(detailOf(raw));
    // A detail that says no more than the prefix would read "Backup failed: Backup failed", so it
    // gets the general text.
    if (detail.isEmpty() || detail.toLower() == QLatin1String("backup failed"))
        return QStringLiteral("Backup failed. Check the app logs for details.");
    constexpr qsizetype kLimit = 220;
    // The limit covers the detail alone; the prefix and the ellipsis come on top. Exactly 220
    // characters are shown uncut.
    if (detail.size() > kLimit) return QStringLiteral("Backup failed: ") + detail.left(kLimit) + QChar(0x2026);
    return QStringLiteral("Backup failed: ") + detail;
}

}  // namespace kelvora::app
