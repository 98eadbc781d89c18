/*
 * Turns a row count, a page number and a page size into the values a console list draws, and
 * supplies the bounded count and the id ordering for the lists' SQL. A list settles its page size,
 * counts its rows up to the bound, and then calls the plain pager for an exact total or the
 * open-ended one when the bound was passed. The open-ended pager runs the plain one with a made-up
 * total and then overwrites some of its values, so that order matters. The bound is one atomic
 * value shared by the whole process.
 */
#include "admin/console/pager.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <atomic>

#include "platform/base/log.h"

namespace nb {
namespace {

constexpr int64_t kDefaultCountBound = 10000;
std::atomic<int64_t> count_bound{kDefaultCountBound};

bool allowedSize(int64_t size) {
  return std::find(std::begin(kAdminPageSizes), std::end(kAdminPageSizes), size) !=
         std::end(kAdminPageSizes);
}

}  // namespace

int64_t parseAdminPageSize(std::string_view text, int64_t default_size) {
  int64_t size = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), size);
  // The whole text must be a number: "50x" becomes 0, which is no allowed size, so the default
  // applies.
  if (ec != std::errc() || end != text.data() + text.size()) size = 0;
  if (allowedSize(size)) return size;
  return allowedSize(default_size) ? default_size : 50;
}

int64_t adminCountBound() { return count_bound.load(); }

void setAdminCountBoundForTesting(int64_t bound) {
  count_bound = bound > 0 ? bound : kDefaultCountBound;
}

int64_t adminBoundedCount(Database& db, const std::string& rows_sql, const Args& args) {
  Args bounded = args;
  // One row past the bound tells "more" from an exact count: with 10000, a result of 10001 means
  // more and 10000 is exact. The LIMIT sits inside the counted table, so the reading stops there.
  bounded.push_back(adminCountBound() + 1);
  Result<Value> n = db.GetOnePrepared("SELECT COUNT(*) FROM (" + rows_sql + " LIMIT ?) counted",
                                      bounded);
  if (!n) logf("[admin] count: {}", n.error().message());
  return n ? AsInt64(*n) : -1;
}

std::string adminIdsNewestFirst(const std::string& ids_sql) {
  // The LIMIT keeps the optimizer from merging the key's walk into the sort.
  return "SELECT keyed.id FROM (" + ids_sql + " LIMIT 4294967295) keyed ORDER BY keyed.id DESC";
}

void injectAdminPagerOpenEnded(Value& data, int64_t page, int64_t page_size, bool has_next,
                               const AdminPagerURLFn& url) {
  // The made-up total puts the last page at this one or the next: page 3 of 20 rows with a next
  // page gives 80 rows, so 4 pages.
  injectAdminPager(data, page, page_size, (page + (has_next ? 1 : 0)) * page_size, url);
  data["Page"] = page;
  // Both values must be set after the call above, which stores the made-up total and sets
  // CountMore to false.
  data["TotalCount"] = adminCountBound();
  data["CountMore"] = true;
}

void injectAdminPager(Value& data, int64_t page, int64_t page_size, int64_t total,
                      const AdminPagerURLFn& url) {
  data["CountMore"] = false;
  if (page_size <= 0) page_size = 50;
  // Rounds up: 41 rows at 20 make 3 pages. An empty list still has one page, and the page number
  // is pulled into range.
  int64_t pages = (total + page_size - 1) / page_size;
  if (pages <= 0) pages = 1;
  page = std::max<int64_t>(std::min(page, pages), 1);
  data["Page"] = page;
  data["PageSize"] = page_size;
  data["TotalPages"] = pages;
  data["TotalCount"] = total;
  data["HasPrev"] = page > 1;
  data["HasNext"] = page < pages;
  data["PrevPage"] = page - 1;
  data["NextPage"] = page + 1;
  data["PageSizeOptions"] = Value(std::vector<int64_t>(std::begin(kAdminPageSizes),
                                                       std::end(kAdminPageSizes)));
  if (url) {
    // Built at the edges too: on page 1 this links to page 0, so a template has to look at HasPrev
    // and HasNext first.
    data["PagerPrevURL"] = url(page - 1);
    data["PagerNextURL"] = url(page + 1);
  }
  data["PageNumbers"] = adminPageNumberItems(page, pages, url);
}

Value adminPageNumberItems(int64_t page, int64_t total_pages, const AdminPagerURLFn& url) {
  total_pages = std::max<int64_t>(total_pages, 1);
  page = std::clamp<int64_t>(page, 1, total_pages);
  // The set drops duplicates and sorts: page 6 of 20 gives 1, gap, 4 to 8, gap, 20.
  std::set<int64_t> shown{1, total_pages};
  for (int64_t n = page - 2; n <= page + 2; ++n) {
    if (n >= 1 && n <= total_pages) shown.insert(n);
  }
  Value items = Value::array();
  int64_t previous = 0;
  for (int64_t n : shown) {
    if (previous > 0 && n > previous + 1) items.push_back(Value{{"gap", true}});
    Value item{{"n", n}, {"current", n == page}};
    if (url) item["url"] = url(n);
    items.push_back(std::move(item));
    previous = n;
  }
  return items;
}

std::string adminPagerURL(std::string_view base, const http::Request& req, int64_t page,
                          int64_t page_size) {
  http::Values values = req.query();
  values["page"] = {std::to_string(page)};
  values["page_size"] = {std::to_string(page_size)};
  return std::string(base) + "?" + http::encodeValues(values);
}

}  // namespace nb
