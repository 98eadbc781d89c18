// The views waiting for the writer: bounded, each viewer once per window, and a batch the
// database held up waits again behind the others without losing its place within its post.
#include "site/thread/pending_views.h"

#include <gtest/gtest.h>

namespace nb {
namespace {

constexpr int64_t kWindow = 1800;
constexpr int64_t kAt = 1'700'000'000;

std::vector<std::string> viewersOf(const PostViewBatch& batch) {
  std::vector<std::string> viewers;
  for (const PendingView& view : batch.views) viewers.push_back(view.viewer_key);
  return viewers;
}

TEST(PendingViewsTest, BeyondTheBoundViewsAreDroppedAndCounted) {
  PendingViews views(2, 10, kWindow);
  EXPECT_EQ(views.add(nullptr, 1, "i:a", kAt), PendingViews::Added::kQueued);
  EXPECT_EQ(views.add(nullptr, 1, "i:a", kAt + 5), PendingViews::Added::kRecent);
  EXPECT_EQ(views.add(nullptr, 2, "i:a", kAt), PendingViews::Added::kQueued);
  EXPECT_EQ(views.add(nullptr, 3, "i:a", kAt), PendingViews::Added::kFull);
  EXPECT_EQ(views.add(nullptr, 3, "i:b", kAt), PendingViews::Added::kFull);
  EXPECT_EQ(views.takeDropped(), 2u);
  EXPECT_EQ(views.takeDropped(), 0u);

  // Room again once a batch is written.
  auto batch = views.takeNext(nullptr, 10);
  ASSERT_TRUE(batch);
  views.written(*batch, {true});
  EXPECT_EQ(views.add(nullptr, 3, "i:a", kAt), PendingViews::Added::kQueued);
}

TEST(PendingViewsTest, AViewerTheDatabaseDidNotCountIsLeftToTheDatabaseNextTime) {
  PendingViews views(10, 10, kWindow);
  views.add(nullptr, 1, "i:a", kAt);
  views.add(nullptr, 1, "i:b", kAt);
  auto batch = views.takeNext(nullptr, 10);
  ASSERT_TRUE(batch);
  views.written(*batch, {true, false});
  EXPECT_EQ(views.add(nullptr, 1, "i:a", kAt + 60), PendingViews::Added::kRecent);
  EXPECT_EQ(views.add(nullptr, 1, "i:b", kAt + 60), PendingViews::Added::kQueued);
  // The window over, a viewer counts again; a time ahead of the clock still counts as recent.
  EXPECT_EQ(views.add(nullptr, 1, "i:a", kAt + kWindow), PendingViews::Added::kQueued);
  views.add(nullptr, 2, "i:c", kAt + 9999);
  views.forgetExpired(kAt + 2 * kWindow);
  EXPECT_EQ(views.add(nullptr, 2, "i:c", kAt + 2 * kWindow), PendingViews::Added::kRecent);
}

TEST(PendingViewsTest, AHeldUpBatchWaitsBehindTheOtherPostsAndAheadOfItsPostsNewViews) {
  PendingViews views(100, 100, kWindow);
  views.add(nullptr, 1, "i:a", kAt);
  views.add(nullptr, 1, "i:b", kAt);
  views.add(nullptr, 1, "i:c", kAt);
  views.add(nullptr, 2, "i:a", kAt);
  EXPECT_EQ(views.postsWaiting(), 2u);

  auto first = views.takeNext(nullptr, 2);  // a post of many views goes in several batches
  ASSERT_TRUE(first);
  EXPECT_EQ(first->post_id, 1);
  EXPECT_EQ(viewersOf(*first), (std::vector<std::string>{"i:a", "i:b"}));
  views.add(nullptr, 1, "i:d", kAt);
  views.putBack(std::move(*first));

  auto second = views.takeNext(nullptr, 10);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->post_id, 2);
  auto third = views.takeNext(nullptr, 10);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->post_id, 1);
  EXPECT_EQ(viewersOf(*third), (std::vector<std::string>{"i:a", "i:b", "i:c", "i:d"}));
  EXPECT_FALSE(views.takeNext(nullptr, 10));
}

}  // namespace
}  // namespace nb
