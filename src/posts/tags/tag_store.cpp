// Tag rows in the database: resolving typed names, a post's tags, listings and suggestions.
#include <fmt/format.h>

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "core/web/slug.h"
#include "platform/base/log.h"
#include "posts/tags/post_tag_cache.h"
#include "posts/tags/tags.h"

namespace nb {

namespace {

Row tagOf(const Row& row) {
  return Row{{"id", Col(row, "id")}, {"slug", Col(row, "slug")}, {"name", Col(row, "name")}};
}

Error disabledTagError(const std::string& name) {
  return Error(fmt::format("标签「{}」已停用", name));
}

// The tag's id when it is active, its error when it is switched off.
Result<int64_t> activeTagID(const Row& row, const std::string& name) {
  if (AsInt64(Col(row, "status")) != 1) return disabledTagError(name);
  return AsInt64(Col(row, "id"));
}

Result<std::optional<Row>> findTag(Database& db, const std::string& slug,
                                   const std::string& name) {
  return db.GetRowPrepared("SELECT id, status FROM nb_tags WHERE slug = ? OR name = ? LIMIT 1",
                           {slug, name});
}

// New tags are made one at a time: the second look and the insert (each committed at once,
// never inside a transaction) cannot interleave with another request making the same tag, so a
// tag that many posts bring at the same moment gets one row.
std::mutex& tagCreation() {
  static std::mutex mu;
  return mu;
}

Result<int64_t> resolveOneTag(Database& db, const std::string& name) {
  const std::string slug = Slugify(name);
  auto found = findTag(db, slug, name);
  if (found && found->has_value()) return activeTagID(**found, name);
  std::lock_guard lock(tagCreation());
  found = findTag(db, slug, name);
  if (found && found->has_value()) return activeTagID(**found, name);
  auto inserted =
      db.InsertPrepared("INSERT INTO nb_tags (slug, name, status) VALUES (?, ?, 1)", {slug, name});
  if (!inserted) {
    logf("[tags] tag {}: {}", slug, inserted.error().message());
    return Error(fmt::format("标签「{}」保存失败", name));
  }
  return *inserted;
}

// Tags are shown by name as the database's case- and accent-insensitive collation orders them,
// then by id. Sorting here spares the database a temporary table for every listed page.
bool tagNameBefore(const Row& a, const Row& b) {
  thread_local std::unique_ptr<icu::Collator> collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> made(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (made) made->setStrength(icu::Collator::PRIMARY);
    return made;
  }();
  const std::string name_a = AsString(Col(a, "name"));
  const std::string name_b = AsString(Col(b, "name"));
  if (collator) {
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult order = collator->compareUTF8(name_a, name_b, status);
    if (U_SUCCESS(status) && order != UCOL_EQUAL) return order == UCOL_LESS;
  } else if (name_a != name_b) {
    return name_a < name_b;
  }
  return AsInt64(Col(a, "id")) < AsInt64(Col(b, "id"));
}

void sortTagsByName(Value& tags) {
  if (tags.is_array()) std::sort(tags.begin(), tags.end(), tagNameBefore);
}

std::string placeholders(size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

}  // namespace

Result<std::vector<int64_t>> resolvePostTagIDs(App&, std::string_view typed) {
  const std::vector<std::string> names = parseTagNamesOverflow(typed);
  std::vector<int64_t> ids;
  if (names.empty()) return ids;
  if (names.size() > kPostMaxTags) return Error(fmt::format("最多 {} 个标签", kPostMaxTags));
  std::shared_ptr<Database> db = DB();
  if (!db) return Error(fmt::format("标签「{}」保存失败", names.front()));
  for (const std::string& name : names) {
    Result<int64_t> id = resolveOneTag(*db, name);
    if (!id) return id.error();
    ids.push_back(*id);
  }
  return ids;
}

Error syncPostTags(int64_t post_id, const std::vector<int64_t>& tag_ids) {
  std::shared_ptr<Database> db = DB();
  if (!db) return Error("no database");
  if (post_id < 1) return {};
  forgetPostTags(post_id);
  // A post without tag rows (a new one) deletes nothing: that delete would lock the end of the
  // index that every new post inserts into, and new posts would deadlock on it.
  auto existing =
      db->GetOnePrepared("SELECT 1 FROM nb_post_tags WHERE post_id = ? LIMIT 1", {post_id});
  if (!existing) return existing.error();
  if (!existing->is_null()) {
    auto removed = db->DeletePrepared("DELETE FROM nb_post_tags WHERE post_id = ?", {post_id});
    if (!removed) return removed.error();
  }
  for (int64_t tag_id : tag_ids) {
    if (tag_id <= 0) continue;
    if (Error error = db->ExecSQL(
            "INSERT IGNORE INTO nb_post_tags (post_id, tag_id, status, score, hot_score, "
            "created_at) SELECT id, ?, status, score, hot_score, created_at FROM nb_posts "
            "WHERE id = ?",
            {tag_id, post_id})) {
      logf("[tags] post {} tag {}: {}", post_id, tag_id, error.message());
      return error;
    }
  }
  return {};
}

Error refreshPostTagKeys(Database& db, int64_t post_id) {
  if (post_id < 1) return {};
  auto updated = db.UpdatePrepared(
      "UPDATE nb_post_tags pt JOIN nb_posts p ON p.id = pt.post_id SET pt.status = p.status, "
      "pt.score = p.score, pt.hot_score = p.hot_score, pt.created_at = p.created_at "
      "WHERE pt.post_id = ?",
      {post_id});
  if (updated) return {};
  logf("[tags] post {} sort keys: {}", post_id, updated.error().message());
  return updated.error();
}

Rows loadPostTags(int64_t post_id) {
  std::shared_ptr<Database> db = DB();
  if (!db || post_id < 1) return {};
  uint64_t generation = 0;
  if (std::optional<Rows> kept = postTagCache().fresh(db, post_id, generation)) {
    return std::move(*kept);
  }
  auto rows = db->GetAllPrepared(
      "SELECT t.id, t.slug, t.name FROM nb_post_tags pt JOIN nb_tags t ON t.id = pt.tag_id "
      "WHERE pt.post_id = ? AND t.status = 1",
      {post_id});
  if (!rows) return {};
  Rows tags;
  for (const Row& row : *rows) tags.push_back(tagOf(row));
  std::sort(tags.begin(), tags.end(), tagNameBefore);
  postTagCache().store(db, generation, post_id, tags);
  return tags;
}

namespace {

thread_local PostTagBatch* t_tag_batch = nullptr;

// Active tags of the posts, each post's in name order; nothing on a failed read. Posts whose
// tags are kept are not read again, and those read are kept, an empty list included.
std::map<int64_t, Value> readPostTags(const std::shared_ptr<Database>& db,
                                      const std::set<int64_t>& post_ids) {
  std::map<int64_t, Value> tags_of;
  Args missing;
  uint64_t generation = 0;
  for (int64_t id : post_ids) {
    uint64_t taken = 0;
    if (std::optional<Rows> kept = postTagCache().fresh(db, id, taken)) {
      if (!kept->empty()) tags_of[id] = Value(std::move(*kept));
    } else {
      if (missing.empty()) generation = taken;
      missing.push_back(id);
    }
  }
  if (missing.empty()) return tags_of;
  auto rows = db->GetAllPrepared(
      StatisticsEstimatedSelect("SELECT pt.post_id, t.id, t.slug, t.name "
                                "FROM nb_post_tags pt FORCE INDEX (PRIMARY) "
                                "STRAIGHT_JOIN nb_tags t ON t.id = pt.tag_id WHERE pt.post_id IN (" +
                                placeholders(missing.size()) + ") AND t.status = 1"),
      missing);
  if (!rows) return tags_of;
  std::map<int64_t, Value> read;
  for (const Value& id : missing) read[AsInt64(id)] = Value::array();
  for (const Row& row : *rows) read[AsInt64(Col(row, "post_id"))].push_back(tagOf(row));
  for (auto& [id, tags] : read) {
    sortTagsByName(tags);
    if (!tags.empty()) tags_of[id] = tags;
    postTagCache().store(db, generation, id, Rows(tags.begin(), tags.end()));
  }
  return tags_of;
}

// The first row of each post in one list; every row with a positive id gets an empty list.
template <typename List>
std::map<int64_t, Value*> firstRowsOf(List& posts) {
  std::map<int64_t, Value*> first_row_of;
  for (Value& post : posts) {
    if (!post.is_object()) continue;
    const int64_t id = AsInt64(Col(post, "id"));
    if (id <= 0) continue;
    post["tags"] = Value::array();
    first_row_of.emplace(id, &post);
  }
  return first_row_of;
}

}  // namespace

void attachPostTags(Rows& posts) {
  std::shared_ptr<Database> db = DB();
  if (posts.empty() || !db) return;
  const std::map<int64_t, Value*> first_row_of = firstRowsOf(posts);
  if (t_tag_batch != nullptr) return;  // the page's batch reads them
  std::set<int64_t> ids;
  for (const auto& [id, row] : first_row_of) ids.insert(id);
  std::map<int64_t, Value> tags_of = readPostTags(db, ids);
  for (const auto& [id, post] : first_row_of) {
    auto found = tags_of.find(id);
    if (found != tags_of.end()) (*post)["tags"] = found->second;
  }
}

PostTagBatch::PostTagBatch() : outer_(t_tag_batch) { t_tag_batch = this; }

PostTagBatch::~PostTagBatch() { t_tag_batch = outer_; }

void PostTagBatch::fill(std::initializer_list<Value*> lists) {
  std::shared_ptr<Database> db = DB();
  if (!db) return;
  // Rows that attachPostTags left waiting hold an empty "tags" list; rows of lists that have
  // no tags at all are not touched.
  std::vector<std::map<int64_t, Value*>> first_rows;
  std::set<int64_t> ids;
  for (Value* list : lists) {
    if (list == nullptr || !list->is_array()) continue;
    std::map<int64_t, Value*> waiting;
    for (Value& post : *list) {
      if (!post.is_object()) continue;
      auto tags = post.find("tags");
      if (tags == post.end() || !tags->is_array() || !tags->empty()) continue;
      const int64_t id = AsInt64(Col(post, "id"));
      if (id > 0) waiting.emplace(id, &post);
    }
    for (const auto& [id, row] : waiting) ids.insert(id);
    first_rows.push_back(std::move(waiting));
  }
  const std::map<int64_t, Value> tags_of = readPostTags(db, ids);
  for (const std::map<int64_t, Value*>& waiting : first_rows) {
    for (const auto& [id, post] : waiting) {
      auto found = tags_of.find(id);
      if (found != tags_of.end()) (*post)["tags"] = found->second;
    }
  }
}

Rows listActiveTagSuggest(int max_count) {
  std::shared_ptr<Database> db = DB();
  if (!db) return {};
  const int64_t limit = max_count > 0 ? max_count : kTagSuggestDefault;
  auto rows = db->GetAllPrepared(
      "SELECT id, slug, name FROM nb_tags WHERE status = 1 ORDER BY name ASC, id ASC LIMIT ?",
      {limit});
  if (!rows) return {};
  Rows tags;
  for (const Row& row : *rows) tags.push_back(tagOf(row));
  return tags;
}

}  // namespace nb
