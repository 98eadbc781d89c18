#pragma once
// The pager of console lists: the page size in force and the page data a list template draws.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/base/json.h"
#include "platform/http/request.h"

namespace nb {

// The page size a list may use: 20, 50, 100 or 300.
inline constexpr int64_t kAdminPageSizes[] = {20, 50, 100, 300};

using AdminPagerURLFn = std::function<std::string(int64_t page)>;

// The requested size when it is one of kAdminPageSizes, else the default when it is, else 50.
int64_t parseAdminPageSize(std::string_view text, int64_t default_size);

// Page, PageSize, TotalPages, TotalCount, HasPrev, HasNext, PrevPage, NextPage,
// PageSizeOptions, PageNumbers and, with a URL builder, PagerPrevURL and PagerNextURL.
void injectAdminPager(Value& data, int64_t page, int64_t page_size, int64_t total,
                      const AdminPagerURLFn& url = nullptr);

// 1, the last page and the pages within two of the current one, with {"gap": true} between
// numbers that are not adjacent; each number {"n", "current", "url" (with a builder)}.
Value adminPageNumberItems(int64_t page, int64_t total_pages, const AdminPagerURLFn& url = nullptr);

// base?query: every query value of the request with page and page_size replaced, keys sorted.
std::string adminPagerURL(std::string_view base, const http::Request& req, int64_t page,
                          int64_t page_size);

}  // namespace nb
