/*
 * Checks how comment rows are put in display order: siblings by score, replies beneath their
 * parent, each row given a depth. The tests build rows with comment(), pass them to
 * sortCommentsHot in shuffled or chained order, and compare the result through ids() and depths().
 * The last test covers the plain in-place sort by score and id.
 */
#include "site/thread/comment_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace nb {
namespace {

// A parent_id of 0 marks a top-level comment.
Row comment(int64_t id, int64_t parent_id, int64_t score) {
  return Row{{"id", id}, {"parent_id", parent_id}, {"score", score}};
}

std::vector<int64_t> ids(const Rows& rows) {
  std::vector<int64_t> out;
  for (const Row& row : rows) out.push_back(AsInt64(row["id"]));
  return out;
}

std::vector<int64_t> depths(const Rows& rows) {
  std::vector<int64_t> out;
  for (const Row& row : rows) out.push_back(AsInt64(row["depth"]));
  return out;
}

// 3 comes before 7 because equal scores go by lower id. The other rows must lack the is_preferred
// key altogether, not hold false.
TEST(CommentOrder, TopLevelByScoreThenIdAndOnlyFirstPositiveIsPreferred) {
  Rows out = sortCommentsHot({comment(7, 0, 5), comment(3, 0, 5), comment(9, 0, 9)});
  EXPECT_EQ(ids(out), (std::vector<int64_t>{9, 3, 7}));
  EXPECT_EQ(out[0].value("is_preferred", false), true);
  EXPECT_FALSE(out[1].contains("is_preferred"));
  EXPECT_FALSE(out[2].contains("is_preferred"));

  for (const Row& row : sortCommentsHot({comment(1, 0, 0), comment(2, 0, -2)})) {
    EXPECT_FALSE(row.contains("is_preferred"));
  }
  EXPECT_TRUE(sortCommentsHot({}).empty());
}

TEST(CommentOrder, RepliesFollowTheirParentDepthFirst) {
  // 1 (score 1) has replies 4 (score 0) and 3 (score 2); 3 has reply 5; 2 is top-level.
  Rows out = sortCommentsHot(
      {comment(4, 1, 0), comment(5, 3, 0), comment(1, 0, 1), comment(2, 0, 0), comment(3, 1, 2)});
  // 3 beats its sibling 4 on score, and its own reply 5 comes before 4 does.
  EXPECT_EQ(ids(out), (std::vector<int64_t>{1, 3, 5, 4, 2}));
  EXPECT_EQ(depths(out), (std::vector<int64_t>{0, 1, 2, 1, 0}));
}

TEST(CommentOrder, DeepChainIsCappedAtDepthEight) {
  Rows chain;
  // Comment 1 has parent 0 and each later one answers the one before, so ids 9, 10 and 11 all end
  // up at depth 8.
  for (int64_t id = 1; id <= 11; ++id) chain.push_back(comment(id, id - 1, 0));
  EXPECT_EQ(depths(sortCommentsHot(chain)),
            (std::vector<int64_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8}));

  // A very long chain must not exhaust the stack.
  Rows long_chain;
  for (int64_t id = 1; id <= 200000; ++id) long_chain.push_back(comment(id, id - 1, 0));
  EXPECT_EQ(sortCommentsHot(long_chain).size(), long_chain.size());
}

TEST(CommentOrder, UnreachableCommentsComeLastAtDepthOne) {
  // 20 replies to a deleted comment; 30 and 31 name each other; 40 names itself.
  Rows out = sortCommentsHot({comment(31, 30, 4), comment(20, 99, 1), comment(1, 0, 0),
                              comment(30, 31, 4), comment(40, 40, 9), comment(2, 1, 0)});
  // None of these four can be reached from a top-level comment. They go by score, then id: 40 (9),
  // 30 and 31 (4), 20 (1).
  EXPECT_EQ(ids(out), (std::vector<int64_t>{1, 2, 40, 30, 31, 20}));
  EXPECT_EQ(depths(out), (std::vector<int64_t>{0, 1, 1, 1, 1, 1}));
}

TEST(CommentOrder, ScoreSortReadsOddValuesAsZero) {
  Rows rows{Row{{"id", 2}, {"score", "x"}}, Row{{"id", "1"}, {"score", nullptr}},
            Row{{"id", 3}, {"score", "-1"}}, Row{{"id", 4}, {"score", 1}}};
  sortCommentsByScoreThenID(rows);
  // "x" and null count as 0 but the text "-1" as a number, so the scores run 1, 0, 0, -1. The id
  // "1" is read as a number too and wins the tie with 2.
  EXPECT_EQ(ids(rows), (std::vector<int64_t>{4, 1, 2, 3}));
}

}  // namespace
}  // namespace nb
