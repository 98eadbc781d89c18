// Board subscriptions and member blocks: one row per pair, both ways idempotent.
#include <gtest/gtest.h>

#include "tests/src/posts/reactions/reactions_fixture.h"

namespace nb::reactions_test {
namespace {

// Covers the two on/off relations, alice to a board and alice to another member, through
// apiSubscribe and apiBlock. Both take an op field where exactly "off" removes the pair and other
// values add it, and repeating either direction must succeed without a second row or an error. The
// tables are dropped in two tests to show that a failed write is answered with 500 instead of the
// usual success message.
class SubscribeBlockTest : public ReactionsTest {
 protected:
  Reply subscribe(const std::string& board, const std::string& op = "") {
    return call(apiSubscribe, "/api/v1/subscribe", {{"board_id", {board}}, {"op", {op}}});
  }
  Reply block(int64_t user_id, const std::string& op = "") {
    return call(apiBlock, "/api/v1/block", {{"user_id", {std::to_string(user_id)}}, {"op", {op}}});
  }
};

TEST_F(SubscribeBlockTest, SubscribeTwiceKeepsOneRowThenUnsubscribe) {
  for (int i = 0; i < 2; ++i) {
    Reply reply = subscribe("3");
    ASSERT_TRUE(reply.ok()) << reply.body;
    EXPECT_EQ(reply.message(), en("api.s503"));
    EXPECT_TRUE(reply.data().is_null());
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_subscriptions WHERE user_id = " +
                  std::to_string(alice_) + " AND board_id = 3"),
            1);
  EXPECT_EQ(count("SELECT created_at FROM nb_subscriptions"), clock_);
  ASSERT_TRUE(subscribe("4", "on").ok());  // any op but "off" subscribes

  Reply off = subscribe("3", "off");
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off.message(), en("api.s501"));
  // What remains is the row for board 4; the removal touched only board 3.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_subscriptions"), 1);
  EXPECT_TRUE(subscribe("3", "off").ok());  // never subscribed: still success
  EXPECT_TRUE(subscribe("4", "OFF").ok());  // not exactly "off": subscribes
  // Still one row: the second removal of board 3 had nothing to delete, and "OFF" subscribed to
  // board 4, where alice already had her row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_subscriptions"), 1);
}

TEST_F(SubscribeBlockTest, FailedSubscriptionIsAnswered500) {
  // With the table gone the form is still valid, so the 500 comes from storage. This endpoint has
  // its own failure text, while apiBlock answers the general server error.
  exec("DROP TABLE nb_subscriptions");
  Reply reply = subscribe("3");
  EXPECT_EQ(reply.code(), 500);
  EXPECT_EQ(reply.message(), en("api.s502"));
}

TEST_F(SubscribeBlockTest, BlockUnblockAndNeverOneself) {
  const int64_t bob = addUser("bob");
  Reply self = block(alice_);
  EXPECT_EQ(self.code(), 400);
  EXPECT_EQ(self.message(), en("api.s511"));
  // Naming oneself is refused whatever the op is, so unblocking oneself is not treated as a
  // harmless removal.
  EXPECT_EQ(block(alice_, "off").code(), 400);

  for (int i = 0; i < 2; ++i) {
    Reply reply = block(bob);
    ASSERT_TRUE(reply.ok()) << reply.body;
    EXPECT_EQ(reply.message(), en("api.t135"));
  }
  // Counted by the ordered pair: alice is the one who blocks and bob the one blocked.
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_blocks WHERE user_id = " + std::to_string(alice_) +
                  " AND blocked_user_id = " + std::to_string(bob)),
            1);

  Reply off = block(bob, "off");
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off.message(), en("api.s512"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM nb_blocks"), 0);
  EXPECT_TRUE(block(bob, "off").ok());  // never blocked: still success
}

TEST_F(SubscribeBlockTest, BlockThatCannotBeStoredIsNotReportedAsDone) {
  const int64_t bob = addUser("bob");
  exec("DROP TABLE nb_blocks");
  Reply reply = block(bob);
  EXPECT_EQ(reply.code(), 500);
  EXPECT_EQ(reply.message(), en("api.server_error"));
}

}  // namespace
}  // namespace nb::reactions_test
