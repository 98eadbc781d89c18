#pragma once
// Each member's numbers of live posts and live comments (status 1), kept on the member's row
// (nb_users.post_count and nb_users.comment_count) so that profiles and author cards show them
// without counting the member's rows. Every write that adds, removes or changes the status of
// a post or comment keeps them in step, inside its own transaction and on the same connection.
#include <cstdint>

#include "core/db/database.h"
#include "platform/base/error.h"

namespace nb {

// Counts the live posts of the post's author again. For status changes whose old status the
// write does not know (trash, restore, publish); a post that is gone changes nothing.
Error recountAuthorLivePosts(Database& db, int64_t post_id);

// Adds `delta` to the member's live posts, never below 0.
Error addMemberLivePosts(Database& db, int64_t user_id, int64_t delta);

// Adds `delta` to the member's live comments, never below 0.
Error addMemberLiveComments(Database& db, int64_t user_id, int64_t delta);

// Takes the live comments of a post out of their authors' numbers; run it before the post's
// comments are deleted.
Error dropLiveCommentsOfPost(Database& db, int64_t post_id);

}  // namespace nb
