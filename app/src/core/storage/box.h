#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

struct sqlite3;

namespace kelvora::app {

// A box could not be opened, read or written.
class BoxError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A stored value does not have the type its accessor asks for.
class BoxTypeError : public BoxError {
  public:
    using BoxError::BoxError;
};

// A named key-value store on disk: one SQLite file holding a table of
// key -> JSON text. Everything is read into memory when the box opens; reads
// come from memory; every write is committed (and synced) to disk before it
// returns, and the memory copy changes only after the commit succeeded.
//
// Not thread-safe: a box belongs to the UI thread.
class Box {
  public:
    // Opens (creating when missing) "<directory>/<name>.sqlite3". The directory
    // must exist. Names are letters, digits, '_' and '-'. Throws BoxError.
    static std::unique_ptr<Box> open(const QString& directory, const QString& name);

    ~Box();
    Box(const Box&) = delete;
    Box& operator=(const Box&) = delete;

    const QString& name() const { return name_; }
    const QString& filePath() const { return path_; }

    bool contains(const QString& key) const { return values_.contains(key); }
    QStringList keys() const;  // sorted
    qsizetype size() const { return values_.size(); }

    // The stored value, or an undefined QJsonValue when the key is absent.
    QJsonValue value(const QString& key) const;

    // Typed reads: none when the key is absent or holds null; BoxTypeError when
    // it holds a value of another type.
    std::optional<QString> getString(const QString& key) const;
    std::optional<bool> getBool(const QString& key) const;
    std::optional<double> getDouble(const QString& key) const;
    std::optional<qint64> getInt(const QString& key) const;  // whole numbers only
    std::optional<QJsonObject> getObject(const QString& key) const;
    std::optional<QJsonArray> getArray(const QString& key) const;

    // Durable writes. A null value is stored as null (the key stays present);
    // an undefined value is refused. Throws BoxError.
    void put(const QString& key, const QJsonValue& value);
    // All entries in one transaction: either all of them are stored or none.
    void putAll(const std::vector<std::pair<QString, QJsonValue>>& entries);
    void putAll(const QJsonObject& entries);
    void remove(const QString& key);
    void clear();

    // Change notices: after every write, remove or clear that touched one of `keys` (any key
    // when `keys` is empty), `listener` runs with that key, once per key, after the change is
    // durable and readable. Listeners may write to the box or stop listening while called.
    using Listener = std::function<void(const QString& key)>;
    int listen(QStringList keys, Listener listener);
    void unlisten(int id);

  private:
    Box(QString name, QString path, sqlite3* db);
    void load();
    void exec(const char* sql);
    void writeEntries(const std::vector<std::pair<QString, QJsonValue>>& entries);

    QString name_;
    QString path_;
    sqlite3* db_ = nullptr;
    QHash<QString, QJsonValue> values_;

    void notify(const QStringList& changed);
    struct Subscription {
        int id;
        QStringList keys;
        std::shared_ptr<Listener> listener;
    };
    std::vector<Subscription> listeners_;
    int nextListenerId_ = 1;
};

// The app's three boxes, kept in the "hive" directory under the application
// support directory.
struct Boxes {
    static constexpr const char* kDirectoryName = "hive";
    static constexpr const char* kMain = "bMain";
    static constexpr const char* kConfigs = "bConfigs";
    static constexpr const char* kReports = "bReports";

    std::unique_ptr<Box> main;
    std::unique_ptr<Box> configs;
    std::unique_ptr<Box> reports;

    // Creates "<appSupportDir>/hive" with its parents when missing and opens
    // bMain, bConfigs and bReports in this order. Throws BoxError.
    static Boxes openIn(const QString& appSupportDir);
};

}  // namespace kelvora::app
