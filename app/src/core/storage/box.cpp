/*
 * Stores key-value pairs as JSON text in SQLite and answers reads from a hash that is filled once,
 * when the box opens. A write goes to the table first, then to the hash, and then to the
 * listeners, so a listener that reads the box sees the new state. The typed getters all read
 * through value() and differ only in the type they accept. Failures of SQLite surface as
 * exceptions built from the connection's last error message.
 */
#include "core/storage/box.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVariant>
#include <QtDebug>
#include <algorithm>
#include <cmath>
#include <limits>

#include "core/formats/json_value.h"

namespace kelvora::app {
namespace {

// Reads the connection's latest error, so call it before any other SQLite call on `db`. A null
// `db` means that SQLite could not even allocate the handle. One arg() call fills all three
// places, so a "%1" inside a path or key is not substituted again.
std::string describe(const QString& box, const QString& what, sqlite3* db) {
    return QStringLiteral("box %1: %2: %3")
        .arg(box, what, db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory"))
        .toStdString();
}

// A prepared statement that is finalized on every path out of scope.
class Statement {
  public:
    Statement(sqlite3* db, const char* sql, const QString& box) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            throw BoxError(describe(box, QStringLiteral("cannot prepare statement"), db));
        }
    }
    // Finalizing a null statement does nothing.
    ~Statement() { sqlite3_finalize(stmt_); }
    // A copy would finalize the same statement twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    sqlite3_stmt* get() const { return stmt_; }

    void bindText(int index, const QByteArray& utf8) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so callers may pass
        // temporaries such as key.toUtf8().
        sqlite3_bind_text(stmt_, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

const char* typeName(const QJsonValue& v) {
    switch (v.type()) {
        case QJsonValue::Null:
            return "null";
        case QJsonValue::Bool:
            return "bool";
        case QJsonValue::Double:
            return "number";
        case QJsonValue::String:
            return "text";
        case QJsonValue::Array:
            return "list";
        case QJsonValue::Object:
            return "map";
        case QJsonValue::Undefined:
            return "undefined";
    }
    return "unknown";
}

}  // namespace

std::unique_ptr<Box> Box::open(const QString& directory, const QString& name) {
    static const QRegularExpression kName(QStringLiteral("^[A-Za-z0-9_-]+$"));
    // The name becomes part of a file path; one such as "a/b" is refused here, before it can point
    // into another directory.
    if (!kName.match(name).hasMatch()) {
        throw BoxError(QStringLiteral("invalid box name \"%1\"").arg(name).toStdString());
    }
    // SQLITE_OPEN_CREATE makes a missing file but not a missing directory.
    if (!QFileInfo(directory).isDir()) {
        throw BoxError(
            QStringLiteral("box %1: directory %2 does not exist").arg(name, directory).toStdString());
    }
    const QString path = QDir(directory).filePath(name + QStringLiteral(".sqlite3"));

    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(QFile::encodeName(path).constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open can still hand back a handle, which holds the error text and has to be
        // closed. The message is therefore built before the close.
        const std::string message = describe(name, QStringLiteral("cannot open ") + path, db);
        sqlite3_close_v2(db);
        throw BoxError(message);
    }
    // From here the box owns the connection: if a later step throws, its destructor closes the
    // database.
    std::unique_ptr<Box> box(new Box(name, path, db));
    // Waits up to 5 seconds for a lock held by another connection before a statement fails. It is
    // set first so that the statements below benefit too.
    sqlite3_busy_timeout(db, 5000);
    // WAL with synchronous=FULL: a commit is on disk (the log synced) when it
    // returns, and a crash at any moment leaves the last committed state.
    box->exec("PRAGMA journal_mode=WAL");
    box->exec("PRAGMA synchronous=FULL");
    box->exec("PRAGMA fullfsync=ON");  // macOS: a real flush to the medium
    box->exec("PRAGMA checkpoint_fullfsync=ON");
    // Runs at every open and changes nothing once the table exists. WITHOUT ROWID stores the rows
    // directly in the primary key's tree, so a lookup by key needs no second index.
    box->exec(
        "CREATE TABLE IF NOT EXISTS entries ("
        " key TEXT PRIMARY KEY NOT NULL,"
        " value TEXT NOT NULL"
        ") WITHOUT ROWID");
    box->load();
    return box;
}

Box::Box(QString name, QString path, sqlite3* db) : name_(std::move(name)), path_(std::move(path)), db_(db) {}

Box::~Box() { sqlite3_close_v2(db_); }

void Box::exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        // The text belongs to SQLite, so it is copied into a QString before being freed.
        const QString message = err ? QString::fromUtf8(err) : QStringLiteral("unknown error");
        sqlite3_free(err);
        throw BoxError(QStringLiteral("box %1: %2").arg(name_, message).toStdString());
    }
}

void Box::load() {
    Statement stmt(db_, "SELECT key, value FROM entries", name_);
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        // The text is fetched before its length, so that the byte count refers to the UTF-8 form.
        // Both pointers stay valid only until the next step, and the explicit length keeps
        // embedded zero bytes.
        const auto* keyText = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
        const int keyLen = sqlite3_column_bytes(stmt.get(), 0);
        const auto* valueText = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 1));
        const int valueLen = sqlite3_column_bytes(stmt.get(), 1);
        const QString key = QString::fromUtf8(keyText, keyLen);
        QString error;
        auto value = decodeJsonValue(QByteArrayView(valueText, valueLen), &error);
        if (!value) {
            // Keep the box usable; the row stays on disk until the key is written again.
            qWarning().noquote() << QStringLiteral("Box %1: skipping unreadable value of key \"%2\": %3")
                                        .arg(name_, key, error);
            continue;
        }
        values_.insert(key, *value);
    }
    // The loop ends on any result but a row, and only SQLITE_DONE means that the table was read to
    // its end. Without this check a read error would look like missing keys.
    if (rc != SQLITE_DONE) throw BoxError(describe(name_, QStringLiteral("cannot read"), db_));
}

QStringList Box::keys() const {
    QStringList out = values_.keys();
    // The hash has no stable order. The comparison is by character code, so "B" comes before "a".
    std::sort(out.begin(), out.end());
    return out;
}

QJsonValue Box::value(const QString& key) const {
    auto it = values_.constFind(key);
    // Undefined tells an absent key from one that holds null; contains() is true for the latter.
    return it == values_.constEnd() ? QJsonValue(QJsonValue::Undefined) : *it;
}

namespace {

// Never returns, which lets getInt() end with this call instead of a return statement.
[[noreturn]] void wrongType(const QString& box, const QString& key, const char* wanted, const QJsonValue& v) {
    throw BoxTypeError(QStringLiteral("box %1: key \"%2\" holds a %3, not a %4")
                           .arg(box, key, QLatin1String(typeName(v)), QLatin1String(wanted))
                           .toStdString());
}

}  // namespace

std::optional<QString> Box::getString(const QString& key) const {
    const QJsonValue v = value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) wrongType(name_, key, "text", v);
    return v.toString();
}

std::optional<bool> Box::getBool(const QString& key) const {
    const QJsonValue v = value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isBool()) wrongType(name_, key, "bool", v);
    return v.toBool();
}

std::optional<double> Box::getDouble(const QString& key) const {
    const QJsonValue v = value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isDouble()) wrongType(name_, key, "number", v);
    return v.toDouble();
}

std::optional<qint64> Box::getInt(const QString& key) const {
    const QJsonValue v = value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isDouble()) wrongType(name_, key, "whole number", v);
    // A number held as an integer comes out as a LongLong and stays exact beyond 2^53, where a
    // double would round: 9007199254740993 would become 9007199254740992. Other numbers go through
    // the double check below: 5.5 fails because its truncation is 5, and 1e300 is whole but out of
    // range.
    const QVariant variant = v.toVariant();
    if (variant.typeId() == QMetaType::LongLong) return variant.toLongLong();
    const double d = v.toDouble();
    // 2^63 is exactly representable; everything below it converts safely.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        return static_cast<qint64>(d);
    }
    wrongType(name_, key, "whole number", v);
}

std::optional<QJsonObject> Box::getObject(const QString& key) const {
    const QJsonValue v = value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isObject()) wrongType(name_, key, "map", v);
    return v.toObject();
}

std::optional<QJsonArray> Box::getArray(const QString& key) const {
    const QJsonValue v = value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isArray()) wrongType(name_, key, "list", v);
    return v.toArray();
}

void Box::put(const QString& key, const QJsonValue& value) { writeEntries({{key, value}}); }

void Box::putAll(const std::vector<std::pair<QString, QJsonValue>>& entries) { writeEntries(entries); }

void Box::putAll(const QJsonObject& entries) {
    std::vector<std::pair<QString, QJsonValue>> list;
    list.reserve(entries.size());
    for (auto it = entries.begin(); it != entries.end(); ++it) list.emplace_back(it.key(), it.value());
    writeEntries(list);
}

// Shared by put() and both putAll() forms. When a key occurs twice, the later value wins in the
// table and in memory alike: {"a", 1} followed by {"a", 2} leaves 2.
void Box::writeEntries(const std::vector<std::pair<QString, QJsonValue>>& entries) {
    if (entries.empty()) return;
    // Checked before the transaction starts, so one undefined value refuses the whole batch with
    // nothing to roll back.
    for (const auto& [key, value] : entries) {
        if (value.isUndefined()) {
            throw BoxError(QStringLiteral("box %1: cannot store an undefined value under \"%2\"")
                               .arg(name_, key)
                               .toStdString());
        }
    }
    // IMMEDIATE takes the write lock now, so a conflict with another writer shows up here and not
    // halfway through the batch. It stands outside the try because a failed BEGIN leaves no
    // transaction to roll back.
    exec("BEGIN IMMEDIATE");
    try {
        Statement stmt(db_,
                       "INSERT INTO entries(key, value) VALUES(?1, ?2) "
                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
                       name_);
        for (const auto& [key, value] : entries) {
            stmt.bindText(1, key.toUtf8());
            stmt.bindText(2, encodeJsonValue(value));
            if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
                throw BoxError(describe(name_, QStringLiteral("cannot write key \"%1\"").arg(key), db_));
            }
            // A statement that has been stepped must be reset before new values can be bound to
            // it.
            sqlite3_reset(stmt.get());
        }
        exec("COMMIT");
    } catch (...) {
        // The statement is already finalized when this runs. The result is ignored on purpose:
        // exec() could throw here and replace the error being reported.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // All values are in memory before the first notice goes out, so a listener called for one key
    // already sees the rest of the batch.
    QStringList changed;
    for (const auto& [key, value] : entries) {
        values_.insert(key, value);
        changed << key;
    }
    notify(changed);
}

void Box::remove(const QString& key) {
    Statement stmt(db_, "DELETE FROM entries WHERE key = ?1", name_);
    stmt.bindText(1, key.toUtf8());
    // Deleting an absent key also ends in SQLITE_DONE, so its listeners are notified as well.
    if (sqlite3_step(stmt.get()) != SQLITE_DONE) {
        throw BoxError(describe(name_, QStringLiteral("cannot remove key \"%1\"").arg(key), db_));
    }
    values_.remove(key);
    notify({key});
}

void Box::clear() {
    exec("DELETE FROM entries");
    // The keys are taken before the hash is emptied. Rows that load() skipped are deleted too, but
    // without a notice, since they are not in the hash.
    const QStringList removed = values_.keys();
    values_.clear();
    notify(removed);
}

int Box::listen(QStringList keys, Listener listener) {
    const int id = nextListenerId_++;
    // The callable is shared with the copies notify() makes, so a listener that unsubscribes
    // itself is not destroyed while it runs.
    listeners_.push_back({id, std::move(keys), std::make_shared<Listener>(std::move(listener))});
    return id;
}

void Box::unlisten(int id) {
    std::erase_if(listeners_, [id](const Subscription& s) { return s.id == id; });
}

// A write made by a listener runs its own full round before this one goes on. A listener added
// during the round is not in the copy and first hears of a later change.
void Box::notify(const QStringList& changed) {
    if (listeners_.empty()) return;
    // A copy: listeners may subscribe or unsubscribe while they run. An unsubscribed listener
    // is not called again, even within this round.
    const std::vector<Subscription> round = listeners_;
    for (const QString& key : changed) {
        for (const Subscription& s : round) {
            if (!s.keys.isEmpty() && !s.keys.contains(key)) continue;
            // Looks the id up in the live list, not in the copy; ids are not reused, so a match is
            // the same subscription.
            const bool stillListening = std::any_of(listeners_.begin(), listeners_.end(),
                                                    [&s](const Subscription& live) { return live.id == s.id; });
            if (stillListening) (*s.listener)(key);
        }
    }
}

Boxes Boxes::openIn(const QString& appSupportDir) {
    const QString dir = QDir(appSupportDir).filePath(QString::fromLatin1(kDirectoryName));
    if (!QDir().mkpath(dir)) {
        throw BoxError(QStringLiteral("cannot create the box directory %1").arg(dir).toStdString());
    }
    // If a later box fails to open, the ones already opened are closed as `boxes` goes out of
    // scope.
    Boxes boxes;
    boxes.main = Box::open(dir, QString::fromLatin1(kMain));
    boxes.configs = Box::open(dir, QString::fromLatin1(kConfigs));
    boxes.reports = Box::open(dir, QString::fromLatin1(kReports));
    return boxes;
}

}  // namespace kelvora::app
