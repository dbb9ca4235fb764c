// The short, scrubbed staff message of a failed cloud backup request.
#include <QtTest>

#include "utils/backup_error.h"

using kelvora::app::backupFailureMessage;

namespace {
// Four rows expect this text: three codes that refuse the device, and the row where a code stands
// beside "timed out".
const QString kRejected = QStringLiteral("Backup server rejected this device. Sync the device, then retry.");
// The wording warns of a backup that may still be running, so it differs from the unavailable
// text, which the rows expect when no connection was made.
const QString kTimedOut =
    QStringLiteral("The backup request timed out. Check the latest backup before retrying; it may still be running.");
const QString kUnavailable = QStringLiteral("Backup server is unavailable. Check your connection and the server.");
const QString kPermissions =
    QStringLiteral("Your POS account cannot access backups. Check its device settings permissions, then sync.");
// Expected when the raw text leaves nothing worth showing: empty, blank, or merely saying that the
// backup failed.
const QString kGeneric = QStringLiteral("Backup failed. Check the app logs for details.");
}  // namespace

// QtTest pairs the two slots by name: message_data() fills the table first, then message() runs
// once for each row, so one failing row does not hide the others.
class BackupFailureMessageTest : public QObject {
    Q_OBJECT
  private slots:
    void message_data();
    void message();
};

void BackupFailureMessageTest::message_data() {
    // The column names and types must match the QFETCH calls in message(). Both columns are
    // QString, so swapped values in a row would not be caught by a type check.
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("expected");
    auto row = [](const char* name, const QString& raw, const QString& expected) {
        QTest::newRow(name) << raw << expected;
    };
    // Every code of the table.
    const QList<std::pair<const char*, QString>> codes{
        {"pending_session_exists", QStringLiteral("A backup is already pending. Wait for it to complete or expire.")},
        {"invalid_credentials", kRejected},
        {"device_inactive", kRejected},
        {"credential_not_found", kRejected},
        {"device_secret_unavailable",
         QStringLiteral("Backup server cannot read this device\u2019s credential. Sync the device, then retry.")},
        {"timestamp_skew", QStringLiteral("The backup request clock is incorrect. Check the device date, time, and automatic clock settings.")},
        {"invalid_timestamp", QStringLiteral("The backup request clock is incorrect. Check the device date, time, and automatic clock settings.")},
        {"invalid_signature", QStringLiteral("Backup request verification failed. Sync the device, then retry. If it persists, contact support.")},
        {"missing_signature_headers", QStringLiteral("Backup request verification failed. Sync the device, then retry. If it persists, contact support.")},
        {"body_hash_mismatch", QStringLiteral("Backup request verification failed. Sync the device, then retry. If it persists, contact support.")},
        {"object_missing", QStringLiteral("Upload could not be verified. Try again.")},
        {"remote_size_mismatch", QStringLiteral("Upload could not be verified. Try again.")},
        {"storage_presign", QStringLiteral("Backup storage could not create an upload link. Check the backup server storage settings.")},
        {"archive_too_large", QStringLiteral("The backup exceeds the server size limit. Contact support.")},
    };
    // The code doubles as the row name, so a failure names it. The blanks around the colon and the
    // plain text before the brace show that neither keeps the code from being found.
    for (const auto& [code, text] : codes)
        row(code, QStringLiteral(R"(backup server request failed with status 400: {"error":{"code" : "%1"}})").arg(QLatin1String(code)), text);
    // The raw text fits two rules. The code decides, so the result is the rejection text and not
    // the time-out text.
    row("a code beside timed out wins", QStringLiteral(R"(timed out {"code":"invalid_credentials"})"), kRejected);
    // A code outside the table does not end the search: the message member is used instead, giving
    // "Backup failed: m2".
    row("an unknown code falls through", QStringLiteral(R"({"code":"brand_new","message":"m2"})"), QStringLiteral("Backup failed: m2"));
    row("an empty code is ignored", QStringLiteral(R"(x {"code":""} timed out)"), kTimedOut);

    row("configuration missing", QStringLiteral("backup server configuration is missing"),
        QStringLiteral("Backup is not configured. Sync the device, then retry."));
    // The whole text must be the word once the outer blanks are trimmed. The next row adds a word
    // and so gets the plain prefixed form.
    row("forbidden with blanks", QStringLiteral(" Forbidden "), kPermissions);
    row("forbidden followed by more", QStringLiteral("Forbidden here"), QStringLiteral("Backup failed: Forbidden here"));
    row("unauthorized", QStringLiteral("401 Unauthorized"), QStringLiteral("Backup access was rejected. Sync the device and sign in again."));
    row("deadline", QStringLiteral("request failed: context deadline exceeded"), kTimedOut);
    // Our own HTTP layers: the server's cloud client and the app's client.
    row("server client time-out", QStringLiteral("backup login: request failed: ConnectionTimeout"), kTimedOut);
    row("app client time-out", QStringLiteral("The local POS server did not answer within 300 seconds."), kTimedOut);
    // "Connection" at the end means unreachable, while "ConnectionTimeout" above means a time-out.
    // The longer word contains the shorter, so a looser match on "Connection" must not win there.
    row("server client unreachable", QStringLiteral("backup login: request failed: Connection"), kUnavailable);
    row("app client refused", QStringLiteral("Cannot reach the local POS server: Connection refused"), kUnavailable);
    row("app client host not found", QStringLiteral("Host backup.invalid not found"), kUnavailable);
    row("no such host", QStringLiteral("dial tcp: lookup x: no such host"), kUnavailable);
    row("certificate", QStringLiteral("SSL handshake failed"),
        QStringLiteral("A secure backup connection could not be established. Check the server certificate and device clock."));

    row("empty", QString(), kGeneric);
    row("white space only", QStringLiteral(" \t\n "), kGeneric);
    // Without this case the staff would read "Backup failed: BACKUP FAILED". Letter case does not
    // matter.
    row("BACKUP FAILED", QStringLiteral("BACKUP FAILED"), kGeneric);
    // When the JSON tail can be read, only its message is shown and the "status 500:" before it is
    // dropped.
    row("error message of a JSON tail", QStringLiteral(R"(status 500: {"error":{"message":"m"}})"), QStringLiteral("Backup failed: m"));
    row("top-level message", QStringLiteral(R"({"message":"top"})"), QStringLiteral("Backup failed: top"));
    // The closing braces are absent, so no message can be taken out and the full text is shown,
    // fragment included.
    row("JSON cut short stays whole", QStringLiteral(R"(oops {"error":{"message":"m")"),
        QStringLiteral(R"(Backup failed: oops {"error":{"message":"m")"));
    row("address", QStringLiteral("upload to http://h/x failed"), QStringLiteral("Backup failed: upload to [URL omitted] failed"));
    row("address in capitals kept", QStringLiteral("see HTTP://h/x"), QStringLiteral("Backup failed: see HTTP://h/x"));
    row("bearer", QStringLiteral("sent bearer abc.def then"), QStringLiteral("Backup failed: sent Bearer [omitted] then"));
    // The object is never closed, so the replacement has to work on plain text and not on parsed
    // JSON. The blanks around the colon vanish, and the harmless "n" member stays.
    row("secret member", QStringLiteral(R"(body {"deviceSecret" : "x", "n":1)"),
        QStringLiteral(R"(Backup failed: body {"deviceSecret":"[omitted]", "n":1)"));
    // The name is matched in any letter case but written back as it came, and even an empty value
    // is replaced.
    row("secret name keeps its case", QStringLiteral(R"(x "PASSWORD":"")"), QStringLiteral(R"(Backup failed: x "PASSWORD":"[omitted]")"));
    row("tabs and line breaks", QStringLiteral("a\t\tb\nc"), QStringLiteral("Backup failed: a b c"));
    const QString longText(300, u'y');
    // The cut applies to the detail alone: 15 characters of prefix, 220 of text and the ellipsis
    // make 236.
    row("300 characters", longText, QStringLiteral("Backup failed: ") + QString(220, u'y') + QChar(0x2026));
}

void BackupFailureMessageTest::message() {
    QFETCH(QString, raw);
    QFETCH(QString, expected);
    QCOMPARE(backupFailureMessage(raw), expected);
}

// No application object is created, so the function under test has to work without one and without
// an event loop.
QTEST_APPLESS_MAIN(BackupFailureMessageTest)
#include "backup_failure_message_test.moc"
