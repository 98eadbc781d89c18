#pragma once
// Free-text tags of posts: the typed list turned into tag rows (created on first use), a
// post's tags stored and loaded, and the active tags offered to the editor. A tag handed to
// pages is a row with the keys id, slug and name.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/app.h"
#include "core/db/database.h"
#include "platform/base/error.h"

namespace nb {

inline constexpr size_t kTagNameMaxChars = 32;
inline constexpr size_t kPostMaxTags = 5;
inline constexpr int kTagSuggestDefault = 40;

// Full-width and ideographic commas and both semicolons become ",".
std::string normalizeTagSeparators(std::string_view text);

// Trimmed, cut to 32 characters, ASCII letters lower-cased, trimmed again; "" when blank.
std::string normalizeTagName(std::string_view name);

// Distinct normalised names in input order (names with the same slug count once); not capped.
std::vector<std::string> parseTagNamesOverflow(std::string_view typed);

// Tag ids for the typed list, creating missing tags; the error's text is shown to the member.
Result<std::vector<int64_t>> resolvePostTagIDs(App& app, std::string_view typed);

// Replaces the post's tags; the first failure stops it (run it inside the post's transaction,
// and call forgetPostTags again once that is committed). Each row takes a copy of the post's
// status and sort keys, so the post must exist first.
Error syncPostTags(int64_t post_id, const std::vector<int64_t>& tag_ids);

// Copies the post's status, score, hot score and creation time into its rows of nb_post_tags,
// which tag pages sort by. Every write that changes one of them calls this on the same
// connection (inside the write's transaction, when it has one).
Error refreshPostTagKeys(Database& db, int64_t post_id);

// The post's active tags ordered by name, then id; empty on any failure. They are kept per
// post between reads, so every write that changes which tags a post has calls forgetPostTags
// once it is committed, and every change to a tag's name, slug or status forgetAllPostTags.
Rows loadPostTags(int64_t post_id);
void forgetPostTags(int64_t post_id);
void forgetAllPostTags();

// Names of the tags joined by ", ".
std::string joinTagNames(const Rows& tags);

// Gives each row with a positive id the key "tags" (its active tags; the first row of a
// repeated post only, later ones get an empty list).
void attachPostTags(Rows& posts);

// A page that shows several lists of posts reads all their tags in one statement: while a
// batch lives on the request's thread, attachPostTags only gives rows their empty list, and
// fill() then reads the tags of every such row of the page's lists at once (the first row of
// a post repeated within one list, as attachPostTags does).
class PostTagBatch {
 public:
  PostTagBatch();
  ~PostTagBatch();
  PostTagBatch(const PostTagBatch&) = delete;
  PostTagBatch& operator=(const PostTagBatch&) = delete;

  // Each list is a JSON array of post rows, as the page data holds them.
  void fill(std::initializer_list<Value*> lists);

 private:
  PostTagBatch* outer_;
};

// Active tags ordered by name, then id; at most max_count (40 when 0 or less).
Rows listActiveTagSuggest(int max_count);

}  // namespace nb
