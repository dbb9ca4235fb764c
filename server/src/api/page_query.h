#pragma once
// The paging parameters of paged lists: page (default 1, 1 to 1000000) and pageSize (the list's
// default, 1 to 100), each a base-10 whole number when given.
#include <cstdint>
#include <optional>

namespace kelvora::server::api {

class Context;

inline constexpr const char* kPagingMessage = "Page must be positive and pageSize must be between 1 and 100";
inline constexpr int64_t kMaxPage = 1000000;
inline constexpr int64_t kMaxPageSize = 100;

struct PageQuery {
    int64_t page = 1;
    int64_t pageSize = 0;
};

// The request's paging; nothing when a value is not a whole number or out of range (the caller
// answers 400 with kPagingMessage).
std::optional<PageQuery> ReadPageQuery(const Context& ctx, int64_t defaultPageSize);

}  // namespace kelvora::server::api
