#pragma once
// The way back from the trash for what a post's trashing took along.
#include <cstdint>

#include "platform/base/error.h"

namespace nb {

// Called after a post has come back from the trash, inside the restore's transaction: the
// references of the post and its live comments are made anew, and every attachment of its own
// author that one of them shows and that went to the trash with a post or comment (this one or
// another) is live again. Files their owners deleted themselves, and other members' files, stay
// in the trash.
Error onPostRestored(int64_t post_id);

}  // namespace nb
