// GET /api/v1/feed: further pages of the feeds as JSON, for the pages' endless lists.
#include <algorithm>
#include <charconv>
#include <climits>
#include <optional>

#include "core/app/json_answer.h"
#include "core/i18n/i18n.h"
#include "core/web/text.h"
#include "site/feeds/feed_lists.h"
#include "site/feeds/feeds.h"
#include "site/listing/listing.h"

namespace nb {
namespace {

// Bounds how deep a client can page; larger offsets are lowered to this value.
constexpr int64_t kMaxFeedOffset = 5000;

// An optionally signed decimal integer; out-of-range numbers saturate, other text is nothing.
std::optional<int64_t> parseSignedDecimal(std::string_view text) {
  // from_chars accepts a minus but no plus, so the plus is removed here. Without the second test
  // "+-5" would then be read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be a number: "12a" and " 12" give nothing. This can come before the range
  // test because from_chars moves past all the digits even when the number does not fit.
  if (end != text.data() + text.size()) return std::nullopt;
  // On overflow from_chars leaves value untouched, so the sign of the text picks the limit.
  if (ec == std::errc::result_out_of_range) {
    return text.starts_with('-') ? INT64_MIN : INT64_MAX;
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Missing or malformed offsets become 0, "-5" becomes 0 and "999999" becomes 5000.
int64_t feedOffset(const http::Request& req) {
  const int64_t offset = parseSignedDecimal(req.queryValue("offset")).value_or(0);
  return std::clamp<int64_t>(offset, 0, kMaxFeedOffset);
}

// Filled by readFeedQuery, after which neither scope nor sort is empty.
struct FeedQuery {
  std::string scope;
  std::string sort;
  int64_t offset = 0;
};

// Defaults are set before the rules that tie the sort to the scope. "latest" turns any sort into
// "new", and "popular" turns "new" into "hot". The scope ignores case, the sort does not.
FeedQuery readFeedQuery(const http::Request& req) {
  FeedQuery query{toLower(trimSpace(req.queryValue("scope"))), trimSpace(req.queryValue("sort")),
                  feedOffset(req)};
  if (query.scope.empty()) query.scope = "home";
  if (query.sort.empty()) query.sort = "hot";
  if (query.scope == "latest") query.sort = "new";
  if (query.scope == "popular" && query.sort == "new") query.sort = "hot";
  return query;
}

// The SQL takes the slug as its single parameter. No database and a failed query both give 0,
// which callers treat as not found.
int64_t lookupID(const std::string& sql, const std::string& slug) {
  std::shared_ptr<Database> db = DB();
  if (!db) return 0;
  Result<Value> id = db->GetOnePrepared(sql, {slug});
  return id ? AsInt64(*id) : 0;
}

// A positive board_id wins over the slug and is returned without a lookup, so only the slug path
// tests the board's status here.
int64_t requestedBoardID(const http::Request& req) {
  const int64_t by_id = parseSignedDecimal(req.queryValue("board_id")).value_or(0);
  if (by_id >= 1) return by_id;
  const std::string slug = trimSpace(req.queryValue("board"));
  if (slug.empty()) return 0;
  return lookupID("SELECT id FROM nb_boards WHERE slug=? AND status=1", slug);
}

// The listed rows of the scope, or an error answer (status and translation key).
struct FeedListing {
  Rows rows;
  // 0 means rows is the answer; otherwise this is the HTTP status apiFeed sends and rows is empty.
  int error_code = 0;
  std::string error_key;
};

FeedListing listed(Rows rows) { return FeedListing{std::move(rows), 0, ""}; }
FeedListing refused(int code, std::string key) { return FeedListing{{}, code, std::move(key)}; }

// A member without subscriptions gets the guest feed, as a visitor without a session does.
FeedListing listHomeScope(App& app, const http::Request& req, const FeedQuery& query) {
  if (SessionPtr member = app.Sess.FromRequest(req, "user")) {
    const std::vector<int64_t> boards = subscribedBoardIDs(member->UserID);
    if (!boards.empty()) return listed(listSubscribedFeed(app, query.sort, query.offset, boards));
  }
  return listed(listGuestFeed(app, query.sort, query.offset));
}

// A missing board and an unknown board slug both arrive as an id below 1 and answer 400. For tags
// the two cases differ: 400 without a slug, 404 when the lookup finds none.
FeedListing listScope(App& app, const http::Request& req, const FeedQuery& query) {
  if (query.scope == "home") return listHomeScope(app, req, query);
  if (query.scope == "latest" || query.scope == "popular") {
    return listed(listSiteFeed(app, query.sort, query.offset));
  }
  if (query.scope == "board") {
    const int64_t board_id = requestedBoardID(req);
    if (board_id < 1) return refused(400, "api.t171");
    return listed(listBoardFeed(app, query.sort, query.offset, board_id));
  }
  if (query.scope == "tag") {
    const std::string slug = req.queryValue("tag");
    if (slug.empty()) return refused(400, "api.t172");
    const int64_t tag_id = lookupID("SELECT id FROM nb_tags WHERE slug=? AND status=1", slug);
    if (tag_id < 1) return refused(404, "api.s318");
    return listed(listTagFeed(app, query.sort, query.offset, tag_id));
  }
  return refused(400, "api.t173");
}

// Blocked authors' posts are left out of items only; the paging numbers come from the unfiltered
// rows.
Value feedData(App& app, const http::Request& req, const FeedQuery& query, const Rows& listed) {
  const std::string lang = ResolveLanguage(req);
  Value items = Value::array();
  for (const Row& row : filterBlockedMaps(app, req, listed, "user_id")) {
    items.push_back(serializeFeedPost(row, lang));
  }
  // Counted before filtering. If a full page loses 3 posts to blocks, next_offset still moves by
  // the full page, so the next request repeats no rows and has_more stays true. When the last page
  // is exactly full, one more request returns an empty list.
  const auto listed_count = static_cast<int64_t>(listed.size());
  return {
      {"items", std::move(items)},
      {"offset", query.offset},
      {"next_offset", query.offset + listed_count},
      {"has_more", listed_count == kFeedPageSize},
      {"page_size", kFeedPageSize},
      {"show_sticky", false},
      {"sticky_first", false},
  };
}

}  // namespace

// Settles the method first, then the query, then the rows, so a refused scope answers with its own
// status and translated message before any post is serialised.
void apiFeed(App& app, http::Request& req, http::Response& res) {
  const std::string lang = ResolveLanguage(req);
  if (req.method != "GET" && req.method != "HEAD") {
    jsonErr(res, 405, TLang(lang, "api.t055"));
    return;
  }
  const FeedQuery query = readFeedQuery(req);
  const FeedListing listing = listScope(app, req, query);
  if (listing.error_code != 0) {
    jsonErr(res, listing.error_code, TLang(lang, listing.error_key));
    return;
  }
  jsonOK(res, feedData(app, req, query, listing.rows), "ok");
}

}  // namespace nb
