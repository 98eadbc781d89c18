#pragma once
// The way back from the trash for what a post's trashing took along.
#include <cstdint>

#include "platform/base/error.h"

namespace nb {

// Called after a post has come back from the trash, inside the restore's transaction: the
// attachments its trashing took along are live again, and the references of the post and its
// live comments are made anew. One that no live body uses any more goes back to the trash.
Error onPostRestored(int64_t post_id);

}  // namespace nb
