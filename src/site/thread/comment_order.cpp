#include "site/thread/comment_order.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nb {
namespace {

// What the order needs of a comment, read from its row once: rows are large (bodies, rendered
// HTML), so the tree is built and sorted over indexes and each row is moved once at the end.
struct CommentKey {
  int64_t id = 0;
  int64_t score = 0;
};

using IndexList = std::vector<size_t>;

void sortIndexesByScoreThenID(IndexList& list, const std::vector<CommentKey>& keys) {
  std::stable_sort(list.begin(), list.end(), [&keys](size_t a, size_t b) {
    if (keys[a].score != keys[b].score) return keys[a].score > keys[b].score;
    return keys[a].id < keys[b].id;
  });
}

struct Placed {
  size_t index;
  int64_t depth;
};

// Depth-first walk with an explicit stack, so a very long reply chain cannot exhaust the
// worker's stack. A comment id is placed once, where the walk first meets it.
class TreeWalk {
 public:
  TreeWalk(const std::unordered_map<int64_t, IndexList>& children,
           const std::vector<CommentKey>& keys)
      : children_(children), keys_(keys) {}

  void walk(const IndexList& top) {
    struct Frame {
      const IndexList* list;
      size_t next;
      int64_t level;
    };
    std::vector<Frame> stack{{&top, 0, 0}};
    while (!stack.empty()) {
      Frame& frame = stack.back();
      if (frame.next >= frame.list->size()) {
        stack.pop_back();
        continue;
      }
      const size_t index = (*frame.list)[frame.next++];
      const int64_t level = frame.level;
      const int64_t id = keys_[index].id;
      if (!emitted_.insert(id).second) continue;
      placed_.push_back({index, std::min(level, kMaxCommentDepth)});
      auto it = children_.find(id);
      if (it != children_.end()) stack.push_back({&it->second, 0, level + 1});
    }
  }

  bool emitted(int64_t id) const { return emitted_.contains(id); }
  const std::vector<Placed>& placed() const { return placed_; }

 private:
  const std::unordered_map<int64_t, IndexList>& children_;
  const std::vector<CommentKey>& keys_;
  std::unordered_set<int64_t> emitted_;
  std::vector<Placed> placed_;
};

}  // namespace

void sortCommentsByScoreThenID(Rows& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    const int64_t score_a = AsInt64(Col(a, "score"));
    const int64_t score_b = AsInt64(Col(b, "score"));
    if (score_a != score_b) return score_a > score_b;
    return AsInt64(Col(a, "id")) < AsInt64(Col(b, "id"));
  });
}

Rows sortCommentsHot(Rows rows) {
  if (rows.empty()) return rows;
  std::vector<CommentKey> keys;
  keys.reserve(rows.size());
  IndexList top;
  std::unordered_map<int64_t, IndexList> children;
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    keys.push_back({AsInt64(Col(row, "id")), AsInt64(Col(row, "score"))});
    const int64_t parent_id = AsInt64(Col(row, "parent_id"));
    if (parent_id > 0) {
      children[parent_id].push_back(i);
    } else {
      top.push_back(i);
    }
  }
  sortIndexesByScoreThenID(top, keys);
  for (auto& [parent_id, list] : children) sortIndexesByScoreThenID(list, keys);
  if (!top.empty() && keys[top.front()].score > 0) rows[top.front()]["is_preferred"] = true;

  TreeWalk walk(children, keys);
  walk.walk(top);
  IndexList unreached;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!walk.emitted(keys[i].id)) unreached.push_back(i);
  }
  sortIndexesByScoreThenID(unreached, keys);

  Rows out;
  out.reserve(walk.placed().size() + unreached.size());
  auto place = [&](size_t index, int64_t depth) {
    Row& row = rows[index];
    row["depth"] = depth;
    out.push_back(std::move(row));
  };
  for (const Placed& p : walk.placed()) place(p.index, p.depth);
  for (size_t index : unreached) place(index, 1);
  return out;
}

}  // namespace nb
