/*
 * Reads both paging parameters from the query and gives either a complete, in-range pair or
 * nothing.
 */
#include "api/page_query.h"

#include <charconv>
#include <string>

#include "api/router.h"

namespace kelvora::server::api {
namespace {

// Missing or empty: the fallback; otherwise an optionally signed decimal integer.
std::optional<int64_t> WholeNumber(const std::string& text, int64_t fallback) {
    if (text.empty()) return fallback;
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars takes a leading '-' but not a '+', so the plus is skipped by hand.
    if (*begin == '+') ++begin;
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    // Refuses a lone "+", a value beyond 64 bits, and trailing characters as in "12a".
    if (begin == end || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

std::optional<PageQuery> ReadPageQuery(const Context& ctx, int64_t defaultPageSize) {
    auto page = WholeNumber(ctx.Query("page"), 1);
    auto pageSize = WholeNumber(ctx.Query("pageSize"), defaultPageSize);
    // The caller's default page size must pass this check too.
    if (!page || !pageSize || *page < 1 || *page > kMaxPage || *pageSize < 1 || *pageSize > kMaxPageSize) {
        return std::nullopt;
    }
    return PageQuery{*page, *pageSize};
}

}  // namespace kelvora::server::api
