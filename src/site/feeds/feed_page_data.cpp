// What the feed pages and the JSON feed hand to templates and scripts.
#include "accounts/names/names.h"
#include "core/i18n/seeded_text.h"
#include "core/session/session.h"
#include "core/web/assets.h"
#include "core/web/clock.h"
#include "core/web/slug.h"
#include "platform/tmpl/template.h"
#include "site/caches/public_caches.h"
#include "site/feeds/feed_lists.h"
#include "site/feeds/feeds.h"

namespace nb {
namespace {

// Turns listing rows into JSON feed items and adds the endless-list settings and the side panel to
// a page's data. The settings depend on what the page has stored so far: ModBoardSet and
// FeedModAll must be in the data before attachFeedInfinite runs, or the list is set up without
// moderation.
constexpr int64_t kAsideWindowSeconds = 1209600;  // 14 days

// Gives an empty array, not null, when the row has no tag array, so a reader can loop over it
// without a test.
Value feedItemTags(const Row& row) {
  Value tags = Value::array();
  const Value& stored = Col(row, "tags");
  if (!stored.is_array()) return tags;
  for (const Value& tag : stored) {
    tags.push_back({{"slug", AsString(Col(tag, "slug"))}, {"name", AsString(Col(tag, "name"))}});
  }
  return tags;
}

// A name already on the row wins; display_name and username are consulted only when it is missing
// or empty.
std::string feedAuthorName(const Row& row) {
  std::string name = AsString(Col(row, "author_name"));
  if (!name.empty()) return name;
  return authorDisplayName(Col(row, "display_name"), Col(row, "username"));
}

// Only a JSON true counts: the number 1 or the text "true" gives false. The type is tested first
// because get<bool> throws on other types.
bool isTrue(const Value& value) { return value.is_boolean() && value.get<bool>(); }

// Only the keys matter: a board is listed whatever value is stored under it.
Value moderatedBoardKeys(const Value& board_set) {
  Value keys = Value::array();
  if (!board_set.is_object()) return keys;
  for (const auto& entry : board_set.items()) keys.push_back(entry.key());
  return keys;
}

}  // namespace

Value serializeFeedPost(const Row& row, std::string_view lang) {
  const int64_t id = AsInt64(Col(row, "id"));
  const std::string slug = AsString(Col(row, "slug"));
  const std::string profile_slug = authorProfileSlug(row);
  Value item = {
      {"id", id},
      {"title", AsString(Col(row, "title"))},
      {"slug", slug},
      {"url", TopicPath(id, slug)},
      {"score", AsInt64(Col(row, "score"))},
      {"comment_count", AsInt64(Col(row, "comment_count"))},
      {"view_count", AsInt64(Col(row, "view_count"))},
      {"image_count", AsInt64(Col(row, "image_count"))},
      {"excerpt", AsString(Col(row, "excerpt"))},
      {"username", AsString(Col(row, "username"))},
      {"author_name", feedAuthorName(row)},
      {"profile_slug", profile_slug},
      {"profile_url", ProfilePath(profile_slug)},
      {"author_avatar", UserAvatarURL(AsString(Col(row, "author_avatar")))},
      {"board_id", AsInt64(Col(row, "board_id"))},
      {"board_slug", AsString(Col(row, "board_slug"))},
      {"board_name", seededTextIn(lang, AsString(Col(row, "board_name")))},
      {"sticky", AsInt64(Col(row, "sticky"))},
      {"tags", feedItemTags(row)},
  };
  // The key is left out when there is no cover, so readers must test for cover_url before using
  // it.
  const std::string cover = AsString(Col(row, "cover_url"));
  if (!cover.empty()) item["cover_url"] = cover;
  return item;
}

void attachFeedInfinite(Value& data, std::string_view scope, std::string_view sort,
                        int64_t row_count, const Value& extra) {
  if (!data.is_object()) return;
  const Value& board_set = Col(data, "ModBoardSet");
  const bool mod_all = isTrue(Col(data, "FeedModAll"));
  const bool has_mod_boards = board_set.is_object() && !board_set.empty();
  Value settings = {
      {"scope", scope},
      {"sort", sort},
      {"offset", row_count},
      {"hasMore", row_count == kFeedPageSize},
      {"pageSize", kFeedPageSize},
      {"showSticky", false},
      {"showBoard", true},
      {"canMod", mod_all || has_mod_boards},
      {"feedModAll", mod_all},
  };
  if (has_mod_boards) settings["modBoards"] = moderatedBoardKeys(board_set);
  // Merged last, so a caller's entry replaces a default of the same name. The JSON text is made
  // afterwards and therefore holds the same settings as FeedInfinite.
  if (extra.is_object()) {
    for (const auto& entry : extra.items()) settings[entry.key()] = entry.value();
  }
  data["FeedInfinite"] = settings;
  data["FeedInfiniteJSON"] = tmpl::trustedJS(toSafeJSON(settings));
}

void attachFeedAside(App& app, const http::Request& req, Value& data) {
  // Without a database the two keys are left unset and the page goes on without panel data.
  if (!DB()) return;
  SessionPtr member = app.Sess.FromRequest(req, kSessionKindUser);
  FeedAside aside = cachedFeedAside(now() - kAsideWindowSeconds, member ? member->UserID : 0);
  data["AsideBoards"] = Value(std::move(aside.boards));
  data["AsideCats"] = Value(std::move(aside.categories));
}

}  // namespace nb
