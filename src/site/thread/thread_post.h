#pragma once
// The live post a thread page shows, read in one statement together with the author card and
// the board card, and its tags.
#include <cstdint>
#include <optional>

#include "core/db/database.h"

namespace nb {

struct ThreadPost {
  // Every column of the post, and:
  //   author: username, display_name, profile_slug, author_avatar, author_karma, author_status,
  //           author_post_count;
  //   board:  board_slug, board_name, board_description, board_category_id, board_status,
  //           board_category_name and board_category_slug ("" unless the category is on),
  //           board_sub_count (its subscriptions).
  Row post;
  Rows tags;  // as loadPostTags gives them
};

// Nothing when no live post has that id (or the read fails).
std::optional<ThreadPost> loadThreadPost(int64_t post_id);

}  // namespace nb
