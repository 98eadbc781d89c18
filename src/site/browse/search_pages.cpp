// "/search" and "/api/v1/search".
#include <charconv>
#include <string>

#include "accounts/names/names.h"
#include "core/app/json_answer.h"
#include "core/guards/guards.h"
#include "core/i18n/i18n.h"
#include "core/i18n/seeded_text.h"
#include "core/render/render.h"
#include "core/web/assets.h"
#include "core/web/slug.h"
#include "core/web/text.h"
#include "posts/excerpts/excerpts.h"
#include "posts/tags/tags.h"
#include "site/browse/browse.h"
#include "site/browse/browse_common.h"
#include "site/browse/search_query.h"
#include "site/listing/listing.h"

namespace nb {
namespace {

constexpr int64_t kPagePostLimit = 50;
constexpr int64_t kPageUserLimit = 12;
constexpr int64_t kAPIUserLimit = 8;
constexpr int64_t kAPIDefaultLimit = 20;
constexpr int64_t kAPIMaxLimit = 50;

// A query of spaces alone becomes empty, which both handlers treat as no search at all.
std::string searchText(const http::Request& req) { return trim(req.queryValue("q")); }

// Counts characters, not bytes: 80 two-byte letters (160 bytes) pass, 81 do not.
bool tooLong(std::string_view q) { return utf8Length(q) > detail::kSearchMaxChars; }

void decoratePagePosts(Rows& posts) {
  for (Row& post : posts) post["excerpt"] = plainExcerpt(AsString(post["body"]), 120);
  decorateAuthorDisplay(posts);
  attachPostTags(posts);
}

void decoratePageUsers(Rows& users) {
  for (Row& user : users) user["bio_excerpt"] = plainExcerpt(AsString(user["bio"]), 80);
}

// 1..50 when the first "limit" value is such an integer, else 20.
int64_t apiLimit(const http::Request& req) {
  const std::string raw = req.queryValue("limit");
  std::string_view text = raw;
  // from_chars accepts a minus but no leading plus, so one "+" is removed by hand: "+5" gives 5,
  // while "++5" fails to parse and gives 20.
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // `end` must reach the last character, so "10x" is refused, and an overflow sets `error`.
  // Numbers out of range are not clamped: "51" and "0" both give 20, not 50 or 1.
  const bool whole = error == std::errc() && end == text.data() + text.size() && !text.empty();
  return whole && value >= 1 && value <= kAPIMaxLimit ? value : kAPIDefaultLimit;
}

// `lang` affects only the board name; the other fields do not depend on it.
Value postItem(const Row& row, std::string_view lang) {
  const std::string profile_slug = authorProfileSlug(row);
  return {{"type", "post"},
          {"id", AsInt64(row["id"])},
          {"title", AsString(row["title"])},
          {"slug", AsString(row["slug"])},
          {"excerpt", plainExcerpt(AsString(row["body"]), 90)},
          {"username", AsString(row["username"])},
          {"author_name", authorDisplayName(row["display_name"], row["username"])},
          {"profile_slug", profile_slug},
          {"author_avatar", UserAvatarURL(AsString(row["author_avatar"]))},
          {"board_name", seededTextIn(lang, AsString(row["board_name"]))},
          {"board_slug", AsString(row["board_slug"])},
          {"score", AsInt64(row["score"])},
          {"comment_count", AsInt64(row["comment_count"])},
          {"created_at", AsInt64(row["created_at"])},
          {"url", TopicPath(AsInt64(row["id"]), AsString(row["slug"]))}};
}

// One label fills both title and display_name: the trimmed display name, or the username when
// trimming leaves nothing, so a display name of two spaces with username "ann" gives "ann".
Value userItem(const Row& row) {
  std::string label = trim(AsString(row["display_name"]));
  if (label.empty()) label = AsString(row["username"]);
  const std::string profile_slug = authorProfileSlug(row);
  return {{"type", "user"},
          {"id", AsInt64(row["id"])},
          {"title", label},
          {"excerpt", plainExcerpt(AsString(row["bio"]), 60)},
          {"username", AsString(row["username"])},
          {"display_name", label},
          {"profile_slug", profile_slug},
          {"avatar", UserAvatarURL(AsString(row["avatar"]))},
          {"karma", AsInt64(row["karma"])},
          {"url", ProfilePath(profile_slug)}};
}

}  // namespace

// Each case ends in the same render: a refusal travels in SearchError, and both lists are present,
// though empty, when no search ran. An empty query shows the page without an error.
void pageSearch(App& app, http::Request& req, http::Response& res) {
  Value data = baseData(app, req);
  const std::string lang = ResolveLanguage(req);
  const std::string q = searchText(req);
  data["PageTitle"] = TLang(lang, "page.search");
  data["Q"] = q;
  data["NoIndex"] = true;
  data["SearchLimited"] = false;
  data["SearchError"] = "";
  Rows posts;
  Rows users;
  // The order decides which message shows. Length is tested before allowSearch, so an overlong
  // query never reaches the rate check, and the database is searched only when both tests pass.
  if (!q.empty() && tooLong(q)) {
    data["SearchError"] = TLang(lang, "seo.search_too_long");
  } else if (!q.empty() && !allowSearch(app, req)) {
    data["SearchLimited"] = true;
    data["SearchError"] = TLang(lang, "seo.search_rate");
  } else if (!q.empty()) {
    detail::SearchFindings found = detail::searchPostsAndUsers(q, kPagePostLimit, kPageUserLimit);
    // A busy search sets SearchLimited just as the rate limit does; one that ran out of time sets
    // the message alone.
    if (found.outcome == detail::SearchOutcome::kBusy) {
      data["SearchLimited"] = true;
      data["SearchError"] = TLang(lang, "seo.search_busy");
    } else if (found.outcome == detail::SearchOutcome::kTooSlow) {
      data["SearchError"] = TLang(lang, "seo.search_too_slow");
    }
    // For a busy or too slow outcome both lists arrive empty, so the steps below have no rows to
    // work on and need no branch of their own.
    posts = std::move(found.posts);
    users = std::move(found.users);
    decoratePagePosts(posts);
    decoratePageUsers(users);
  }
  data["Posts"] = detail::rowsValue(posts);
  data["Users"] = detail::rowsValue(users);
  // rowsValue received copies, so these sizes are still those of the rows shown.
  data["PostCount"] = posts.size();
  data["UserCount"] = users.size();
  render(app, req, res, "template/default/public/search.html", std::move(data));
}

// Runs the page's checks and search but reports each refusal as a status: 405 for a method other
// than GET, 400 for length, 429 for the rate limit or a busy search, 503 for one out of time. An
// empty query skips allowSearch and succeeds with two empty lists.
void apiSearch(App& app, http::Request& req, http::Response& res) {
  const std::string lang = ResolveLanguage(req);
  if (req.method != "GET") return jsonErr(res, 405, TLang(lang, "api.t055"));
  const std::string q = searchText(req);
  if (tooLong(q)) return jsonErr(res, 400, TLang(lang, "api.t131"));
  if (!q.empty() && !allowSearch(app, req)) return jsonErr(res, 429, TLang(lang, "js.s263"));
  Value results = Value::array();
  Value users = Value::array();
  if (!q.empty()) {
    // The request's limit applies to posts alone; members stay at kAPIUserLimit (8).
    const detail::SearchFindings found = detail::searchPostsAndUsers(q, apiLimit(req), kAPIUserLimit);
    if (found.outcome == detail::SearchOutcome::kBusy) {
      return jsonErr(res, 429, TLang(lang, "seo.search_busy"));
    }
    if (found.outcome == detail::SearchOutcome::kTooSlow) {
      return jsonErr(res, 503, TLang(lang, "seo.search_too_slow"));
    }
    for (const Row& row : found.posts) results.push_back(postItem(row, lang));
    for (const Row& row : found.users) users.push_back(userItem(row));
  }
  jsonOK(res, {{"results", results}, {"users", users}, {"q", q}}, "");
}

}  // namespace nb
