#include "site/thread/comment_order.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace nb {
namespace {

using ChildLists = std::unordered_map<int64_t, Rows>;

// Depth-first walk with an explicit stack, so a very long reply chain cannot exhaust the
// worker's stack.
class TreeWalk {
 public:
  TreeWalk(ChildLists& children, Rows& out) : children_(children), out_(out) {}

  void walk(Rows& top) {
    struct Frame {
      Rows* list;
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
      Row& row = (*frame.list)[frame.next++];
      const int64_t level = frame.level;
      const int64_t id = AsInt64(Col(row, "id"));
      if (!emitted_.insert(id).second) continue;
      row["depth"] = std::min(level, kMaxCommentDepth);
      out_.push_back(row);
      auto it = children_.find(id);
      if (it != children_.end()) stack.push_back({&it->second, 0, level + 1});
    }
  }

  bool emitted(int64_t id) const { return emitted_.contains(id); }

 private:
  ChildLists& children_;
  Rows& out_;
  std::unordered_set<int64_t> emitted_;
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

Rows sortCommentsHot(const Rows& rows) {
  if (rows.empty()) return rows;
  Rows top;
  ChildLists children;
  for (const Row& row : rows) {
    const int64_t parent_id = AsInt64(Col(row, "parent_id"));
    if (parent_id > 0) {
      children[parent_id].push_back(row);
    } else {
      top.push_back(row);
    }
  }
  sortCommentsByScoreThenID(top);
  for (auto& [parent_id, list] : children) sortCommentsByScoreThenID(list);
  if (!top.empty() && AsInt64(Col(top.front(), "score")) > 0) top.front()["is_preferred"] = true;

  Rows out;
  out.reserve(rows.size());
  TreeWalk walk(children, out);
  walk.walk(top);

  Rows unreached;
  for (const Row& row : rows) {
    if (!walk.emitted(AsInt64(Col(row, "id")))) unreached.push_back(row);
  }
  sortCommentsByScoreThenID(unreached);
  for (Row& row : unreached) {
    row["depth"] = 1;
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace nb
