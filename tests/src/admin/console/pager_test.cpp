// The console pager: page sizes, the pager keys and the page-number items.
#include <gtest/gtest.h>

#include <string>

#include "admin/console/pager.h"

namespace nb {
namespace {

// "1 … 5 6 [7] 8 9 … 20" written as "1 _ 5 6 7* 8 9 _ 20".
std::string shape(const Value& items) {
  std::string out;
  for (const Value& item : items) {
    if (!out.empty()) out += ' ';
    // A gap item stands for skipped pages and has no number to print, so it is handled before "n"
    // is read.
    if (item.value("gap", false)) {
      out += '_';
      continue;
    }
    out += std::to_string(item.value("n", int64_t{0}));
    if (item.value("current", false)) out += '*';
  }
  return out;
}

TEST(AdminPager, PageNumberItems) {
  // The row shows the first page, the last page and two on either side of the current one. Page 7
  // of 20 gives 5 to 9 with a gap on both sides; page 4 of 6 reaches 2 to 6, which touches page 1,
  // so no gap appears. Page 99 of 10 becomes 10, and 0 of 0 becomes 1 of 1.
  const struct {
    int64_t page, pages;
    const char* want;
  } cases[] = {
      {7, 20, "1 _ 5 6 7* 8 9 _ 20"}, {1, 3, "1* 2 3"},        {4, 6, "1 2 3 4* 5 6"},
      {1, 1, "1*"},                   {0, 0, "1*"},            {99, 10, "1 _ 8 9 10*"},
      {1, 10, "1* 2 3 _ 10"},         {5, 9, "1 _ 3 4 5* 6 7 _ 9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shape(adminPageNumberItems(c.page, c.pages)), c.want) << c.page << "/" << c.pages;
  }
  Value linked = adminPageNumberItems(2, 3, [](int64_t n) { return "/p?page=" + std::to_string(n); });
  EXPECT_EQ(linked[2].value("url", ""), "/p?page=3");
  EXPECT_FALSE(adminPageNumberItems(2, 3)[0].contains("url"));
}

TEST(AdminPager, PageSizes) {
  // Unusable text gives the fallback, but the fallback must itself be an offered size: "abc" with
  // 300 gives 300, while an empty text with 7 gives 50.
  const struct {
    const char* text;
    int64_t fallback, want;
  } cases[] = {{"100", 50, 100}, {"25", 50, 50}, {"abc", 300, 300}, {"", 7, 50},
               {"20", 7, 20},    {"300x", 50, 50}, {"-20", 50, 50}};
  for (const auto& c : cases) EXPECT_EQ(parseAdminPageSize(c.text, c.fallback), c.want) << c.text;
}

TEST(AdminPager, PagerKeysClampThePage) {
  Value empty;
  injectAdminPager(empty, 1, 50, 0);
  EXPECT_EQ(empty["TotalPages"], 1);
  EXPECT_EQ(empty["Page"], 1);
  EXPECT_EQ(empty["HasPrev"], false);
  EXPECT_EQ(empty["HasNext"], false);
  EXPECT_EQ(shape(empty["PageNumbers"]), "1*");
  EXPECT_FALSE(empty.contains("PagerPrevURL"));

  Value beyond;
  // 101 rows at 50 a page need three pages, the last with a single row, so page 9 is pulled back
  // to 3.
  injectAdminPager(beyond, 9, 50, 101, [](int64_t n) { return "u" + std::to_string(n); });
  EXPECT_EQ(beyond["TotalPages"], 3);
  EXPECT_EQ(beyond["Page"], 3);
  EXPECT_EQ(beyond["HasNext"], false);
  // NextPage and its link are filled in even on the last page, so a template has to look at
  // HasNext before it shows them.
  EXPECT_EQ(beyond["NextPage"], 4);
  EXPECT_EQ(beyond["PagerNextURL"], "u4");
  EXPECT_EQ(beyond["TotalCount"], 101);
  EXPECT_EQ(beyond["PageSizeOptions"], Value({20, 50, 100, 300}));

  Value before;
  // A negative page becomes 1 and a page size of 0 becomes 50; PrevPage is then 0, which is not a
  // real page.
  injectAdminPager(before, -5, 0, 10);
  EXPECT_EQ(before["Page"], 1);
  EXPECT_EQ(before["PrevPage"], 0);
  EXPECT_EQ(before["PageSize"], 50);
}

TEST(AdminPager, URLKeepsTheFiltersAndReplacesThePage) {
  http::Request req;
  // The old page and page_size are dropped and the new ones put first. The other parameters keep
  // their order, the repeated tag and their %20 encoding.
  req.raw_query = "status=1&page=4&page_size=20&tag=a&tag=b%20c";
  EXPECT_EQ(adminPagerURL("/admin/posts", req, 2, 100),
            "/admin/posts?page=2&page_size=100&status=1&tag=a&tag=b%20c");
}

}  // namespace
}  // namespace nb
