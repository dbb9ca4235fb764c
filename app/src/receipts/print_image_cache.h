#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <optional>

namespace kelvora::app {

// Finished printer bytes of the receipt's picture blocks, by key. A key names the block and a
// hash of everything the block is drawn from, so a changed setting simply makes a new entry.
// The app uses one cache for the whole run (instance()); tests may keep their own. UI thread only.
class PrintImageCache {
public:
    static PrintImageCache& instance();

    std::optional<QByteArray> get(const QString& key) const;
    void set(const QString& key, const QByteArray& bytes);
    qsizetype size() const { return entries_.size(); }

private:
    QHash<QString, QByteArray> entries_;
};

}  // namespace kelvora::app
