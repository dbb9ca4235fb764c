/*
 * Keeps encoded pictures in a plain hash: setting a known key replaces its bytes, and no entry is
 * removed while the cache lives.
 */
#include "receipts/print_image_cache.h"

namespace kelvora::app {

PrintImageCache& PrintImageCache::instance() {
    static PrintImageCache cache;
    return cache;
}

std::optional<QByteArray> PrintImageCache::get(const QString& key) const {
    const auto it = entries_.constFind(key);
    if (it == entries_.constEnd()) return std::nullopt;
    return *it;
}

void PrintImageCache::set(const QString& key, const QByteArray& bytes) { entries_.insert(key, bytes); }

}  // namespace kelvora::app
