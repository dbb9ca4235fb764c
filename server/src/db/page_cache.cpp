#include "db/page_cache.h"

#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace kelvora::server::db {
namespace {

// SQLite's lock byte sits at 1 GiB; the page after the one that holds it is the balance's spare.
constexpr int64_t kLockByteOffset = 0x40000000;

sqlite3_pcache_methods2 gInner{};
std::atomic<uint64_t> gPassedOn{0};
std::atomic<uint64_t> gAnswered{0};

// One cache (one connection's pager). SQLite calls a cache from one thread at a time.
struct Cache {
    sqlite3_pcache* inner = nullptr;
    unsigned spareKey = 0;  // the balance's parking number for this page size
    unsigned maxKey = 0;    // no page under a larger number, the parked ones aside
    unsigned parked = 0;    // pages under the spare number now
};

Cache* Of(sqlite3_pcache* p) { return reinterpret_cast<Cache*>(p); }

int Init(void*) { return gInner.xInit(gInner.pArg); }
void Shutdown(void*) {
    if (gInner.xShutdown) gInner.xShutdown(gInner.pArg);
}

sqlite3_pcache* Create(int szPage, int szExtra, int bPurgeable) {
    sqlite3_pcache* inner = gInner.xCreate(szPage, szExtra, bPurgeable);
    if (!inner) return nullptr;
    auto* c = new (std::nothrow) Cache;
    if (!c) {
        gInner.xDestroy(inner);
        return nullptr;
    }
    c->inner = inner;
    c->spareKey = szPage > 0 ? static_cast<unsigned>(kLockByteOffset / szPage + 1) : 0;
    return reinterpret_cast<sqlite3_pcache*>(c);
}

void Cachesize(sqlite3_pcache* p, int nCachesize) { gInner.xCachesize(Of(p)->inner, nCachesize); }
int Pagecount(sqlite3_pcache* p) { return gInner.xPagecount(Of(p)->inner); }

sqlite3_pcache_page* Fetch(sqlite3_pcache* p, unsigned key, int createFlag) {
    Cache* c = Of(p);
    sqlite3_pcache_page* page = gInner.xFetch(c->inner, key, createFlag);
    if (page && key > c->maxKey) c->maxKey = key;
    return page;
}

void Unpin(sqlite3_pcache* p, sqlite3_pcache_page* page, int discard) { gInner.xUnpin(Of(p)->inner, page, discard); }

void Rekey(sqlite3_pcache* p, sqlite3_pcache_page* page, unsigned oldKey, unsigned newKey) {
    Cache* c = Of(p);
    gInner.xRekey(c->inner, page, oldKey, newKey);
    // A parked page that leaves the cache some other way keeps `parked` above 0: every drop is then
    // passed on, as without this layer, until one reaches the spare number.
    if (oldKey == c->spareKey && c->parked > 0) --c->parked;
    if (newKey == c->spareKey) {
        ++c->parked;
    } else if (newKey > c->maxKey) {
        c->maxKey = newKey;
    }
}

// Drops every page numbered `limit` or more.
void Truncate(sqlite3_pcache* p, unsigned limit) {
    Cache* c = Of(p);
    if (c->parked == 0 && c->maxKey < limit) {
        gAnswered.fetch_add(1, std::memory_order_relaxed);
        return;  // no such page
    }
    gPassedOn.fetch_add(1, std::memory_order_relaxed);
    gInner.xTruncate(c->inner, limit);
    if (limit == 0) {
        c->maxKey = 0;
    } else if (c->maxKey >= limit) {
        c->maxKey = limit - 1;
    }
    if (c->spareKey >= limit) c->parked = 0;
}

void Destroy(sqlite3_pcache* p) {
    Cache* c = Of(p);
    gInner.xDestroy(c->inner);
    delete c;
}

void Shrink(sqlite3_pcache* p) { gInner.xShrink(Of(p)->inner); }

bool Install() {
    sqlite3_pcache_methods2 inner{};
    if (sqlite3_config(SQLITE_CONFIG_GETPCACHE2, &inner) != SQLITE_OK || inner.iVersion < 1 || !inner.xCreate) {
        return false;
    }
    gInner = inner;
    sqlite3_pcache_methods2 layer{};
    layer.iVersion = 1;
    layer.pArg = nullptr;
    layer.xInit = Init;
    layer.xShutdown = Shutdown;
    layer.xCreate = Create;
    layer.xCachesize = Cachesize;
    layer.xPagecount = Pagecount;
    layer.xFetch = Fetch;
    layer.xUnpin = Unpin;
    layer.xRekey = Rekey;
    layer.xTruncate = Truncate;
    layer.xDestroy = Destroy;
    layer.xShrink = Shrink;
    return sqlite3_config(SQLITE_CONFIG_PCACHE2, &layer) == SQLITE_OK;
}

}  // namespace

bool InstallPageCacheLayer() {
    static std::once_flag once;
    static bool installed = false;
    std::call_once(once, [] { installed = Install(); });
    return installed;
}

PageCacheDrops PageCacheDropCounts() {
    return {gPassedOn.load(std::memory_order_relaxed), gAnswered.load(std::memory_order_relaxed)};
}

}  // namespace kelvora::server::db
