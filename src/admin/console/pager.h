#pragma once
// The pager of console lists: the page size in force and the page data a list template draws.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/db/database.h"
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

// Lists count their rows up to this bound (10,000) and then say "more than" it: an exact count
// would read every row of a table that grows with the site.
int64_t adminCountBound();
void setAdminCountBoundForTesting(int64_t bound);  // 0 restores the default

// The rows a list counts, at most adminCountBound() + 1 of them, by a COUNT(*) over the
// statement `rows_sql` with "LIMIT ?" added; -1 when the count fails.
int64_t adminBoundedCount(Database& db, const std::string& rows_sql, const Args& args);

// `ids_sql` (a SELECT of ids as `id` through a key) newest first: "... ORDER BY id DESC" to which
// the caller adds its LIMIT. The ids are taken from the key into a table of their own first: a
// sort straight over the key reads every row beside it.
std::string adminIdsNewestFirst(const std::string& ids_sql);

// The pager of a list whose count stopped at the bound: no last page is known, so the pages
// offered end at the next one when `has_next`. Sets CountMore too (false in injectAdminPager).
void injectAdminPagerOpenEnded(Value& data, int64_t page, int64_t page_size, bool has_next,
                               const AdminPagerURLFn& url = nullptr);

// 1, the last page and the pages within two of the current one, with {"gap": true} between
// numbers that are not adjacent; each number {"n", "current", "url" (with a builder)}.
Value adminPageNumberItems(int64_t page, int64_t total_pages, const AdminPagerURLFn& url = nullptr);

// base?query: every query value of the request with page and page_size replaced, keys sorted.
std::string adminPagerURL(std::string_view base, const http::Request& req, int64_t page,
                          int64_t page_size);

}  // namespace nb
